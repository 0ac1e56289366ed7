// winmm's mixer, auxiliary and MIDI output structures as they lie in guest memory (the ANSI
// forms), with the constants their calls take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// MIXERCAPSA.
struct mixercaps_a {
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vDriverVersion;
    // The terminator is included, so a name has at most 31 characters.
    char szPname[32];
    uint32_t fdwSupport;
    uint32_t cDestinations;
};
static_assert(sizeof(mixercaps_a) == 48);

// MIXERLINEA, its Target included.
struct mixerline_a {
    // The caller sets this to the record's size, 168, before the call.
    uint32_t cbStruct;
    uint32_t dwDestination;
    uint32_t dwSource;
    uint32_t dwLineID;
    uint32_t fdwLine;
    uint32_t dwUser;
    uint32_t dwComponentType;
    uint32_t cChannels;
    uint32_t cConnections;
    uint32_t cControls;
    char szShortName[16];
    char szName[64];
    // Target is a nested structure in Windows, flattened here. Ten words and the two names come
    // before it: 40 + 16 + 64 = 120.
    uint32_t target_dwType;
    uint32_t target_dwDeviceID;
    uint16_t target_wMid;
    uint16_t target_wPid;
    uint32_t target_vDriverVersion;
    char target_szPname[32];
};
static_assert(sizeof(mixerline_a) == 168);
static_assert(offsetof(mixerline_a, target_dwType) == 120);

// MIXERLINECONTROLSA (dwControlID and dwControlType share one word).
struct mixerlinecontrols_a {
    uint32_t cbStruct;
    uint32_t dwLineID;
    // Holds a control type for MIXER_GETLINECONTROLSF_ONEBYTYPE; MIXER_GETLINECONTROLSF_ALL goes
    // by dwLineID instead.
    uint32_t dwControlIDOrType;
    uint32_t cControls;
    // Size of one element of the array at pamxctrl, which needs cControls times this: two controls
    // take 2 * 148 = 296 bytes.
    uint32_t cbmxctrl;
    uint32_t pamxctrl;
};
static_assert(sizeof(mixerlinecontrols_a) == 24);

// MIXERCONTROLA with its Bounds and Metrics words.
struct mixercontrol_a {
    uint32_t cbStruct;
    uint32_t dwControlID;
    uint32_t dwControlType;
    uint32_t fdwControl;
    uint32_t cMultipleItems;
    char szShortName[16];
    char szName[64];
    // A union in Windows: the first two words are the minimum and maximum, signed or unsigned
    // according to the control type.
    uint32_t bounds[6];
    uint32_t metrics[6];
};
static_assert(sizeof(mixercontrol_a) == 148);

// MIXERCONTROLDETAILS.
struct mixercontroldetails {
    uint32_t cbStruct;
    uint32_t dwControlID;
    uint32_t cChannels;
    uint32_t cMultipleItemsOrOwner;
    // Size of one item, not of the whole array at paDetails: two channels of 4-byte volume values
    // give 4 here and 8 bytes there.
    uint32_t cbDetails;
    uint32_t paDetails;
};
static_assert(sizeof(mixercontroldetails) == 24);

// AUXCAPSA.
struct auxcaps_a {
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vDriverVersion;
    char szPname[32];
    uint16_t wTechnology;
    uint16_t wReserved1;
    uint32_t dwSupport;
};
static_assert(sizeof(auxcaps_a) == 48);

// MIDIOUTCAPSA.
struct midioutcaps_a {
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vDriverVersion;
    char szPname[32];
    uint16_t wTechnology;
    uint16_t wVoices;
    uint16_t wNotes;
    uint16_t wChannelMask;
    uint32_t dwSupport;
};
static_assert(sizeof(midioutcaps_a) == 52);

constexpr uint32_t MIXER_OBJECTF_HANDLE = 0x80000000;
// Equal to MIXER_OBJECTF_HANDLE because the object type of a mixer is 0, so the two cannot be told
// apart.
constexpr uint32_t MIXER_OBJECTF_HMIXER = 0x80000000;

// These query values are alternatives, not bits: 3 is COMPONENTTYPE, not SOURCE and LINEID
// together. The choice decides which fields of mixerline_a are the input.
constexpr uint32_t MIXER_GETLINEINFOF_DESTINATION = 0;
constexpr uint32_t MIXER_GETLINEINFOF_SOURCE = 1;
constexpr uint32_t MIXER_GETLINEINFOF_LINEID = 2;
constexpr uint32_t MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
constexpr uint32_t MIXER_GETLINECONTROLSF_ALL = 0;
constexpr uint32_t MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;

constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;

constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
// Built from a class, a unit and an index: fader 0x50000000 + unsigned 0x00030000 + 1.
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

constexpr uint32_t MIXERR_INVALLINE = 1024;
constexpr uint32_t MIXERR_INVALCONTROL = 1025;

// A valid device id in spite of its size, so test for it before checking an id against the device
// count.
constexpr uint32_t MIDI_MAPPER = 0xFFFFFFFF;

} // namespace ruk::win32
