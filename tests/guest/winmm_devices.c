/*
 * winmm's mixer, auxiliary, joystick and MIDI devices, checked from inside the guest: the
 * mixer's lines and controls, volumes that read back as set, the CD volume of the auxiliary
 * device, a joystick that has no driver, and MIDI handles that open, answer and close
 * without playing anything.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>

/* A read takes the same record as set_volume, with paDetails pointing at a local that the call
   fills. That local starts as 0xDEAD, a value no caller expects, so a call that reports success
   without writing anything still fails the caller's comparison. */
static DWORD get_volume(HMIXER mixer, DWORD control)
{
    MIXERCONTROLDETAILS details;
    MIXERCONTROLDETAILS_UNSIGNED value;
    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwControlID = control;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    value.dwValue = 0xDEAD;
    CHECK(mixerGetControlDetailsA((HMIXEROBJ)mixer, &details, MIXER_OBJECTF_HMIXER) == 0);
    return value.dwValue;
}

/* The volume is handed over unclamped, so a caller can pass a value beyond 65535 and see with
   get_volume what the mixer made of it. */
static void set_volume(HMIXER mixer, DWORD control, DWORD volume)
{
    MIXERCONTROLDETAILS details;
    MIXERCONTROLDETAILS_UNSIGNED value;
    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwControlID = control;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    value.dwValue = volume;
    CHECK(mixerSetControlDetails((HMIXEROBJ)mixer, &details, MIXER_OBJECTF_HMIXER) == 0);
}

static void mixer(void)
{
    HMIXER mixer = NULL;
    /* Preset to a wrong id, so the zero checked below must have been written by mixerGetID. */
    UINT id = 99;
    MIXERCAPSA caps;
    MIXERLINEA line;
    MIXERLINECONTROLSA controls;
    MIXERCONTROLA control[2];

    CHECK(mixerGetNumDevs() == 1);
    CHECK(mixerOpen(&mixer, 0, 0, 0, 0) == 0 && mixer != NULL);
    CHECK(mixerGetID((HMIXEROBJ)mixer, &id, MIXER_OBJECTF_HMIXER) == 0 && id == 0);
    CHECK(mixerGetDevCapsA(0, &caps, sizeof caps) == 0 && caps.cDestinations == 1);

    /* The 0x55 pattern makes a field the call leaves alone visible. Only cbStruct and
       dwComponentType are given as input, so the other values compared below come from the mixer. */
    fill(&line, 0x55, sizeof line);
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    CHECK(mixerGetLineInfoA((HMIXEROBJ)mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) == 0);
    CHECK(line.cbStruct == sizeof line && line.dwLineID == 0x00010000 && line.dwSource == 1);
    CHECK(same_text(line.szShortName, "Volume") && same_text(line.szName, "Master Volume"));
    CHECK(line.Target.dwType == MIXERLINE_TARGETTYPE_WAVEOUT && same_text(line.Target.szPname, "Speaker"));
    CHECK(line.cControls == 2 && line.dwUser == 0);

    fill(&line, 0x55, sizeof line);
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
    CHECK(mixerGetLineInfoA((HMIXEROBJ)mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) == MIXERR_INVALLINE);
    /* The refused query must leave the record alone: the line id still holds the fill pattern. */
    CHECK(line.dwLineID == 0x55555555);

    /* Zeroes matter here, since dwDestination is the input of this query and 0 names the mixer's
       one destination. */
    fill(&line, 0, sizeof line);
    line.cbStruct = sizeof line;
    CHECK(mixerGetLineInfoA((HMIXEROBJ)mixer, &line, MIXER_GETLINEINFOF_DESTINATION) == 0);
    CHECK(line.dwLineID == 0xFFFF0000 && line.cConnections == 2 && line.dwComponentType == 4);

    fill(&controls, 0, sizeof controls);
    controls.cbStruct = sizeof controls;
    controls.dwLineID = 0;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control[0];
    controls.pamxctrl = control;
    CHECK(mixerGetLineControlsA((HMIXEROBJ)mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE) == 0);
    CHECK(control[0].dwControlID == 4 && control[0].Bounds.dwMaximum == 0xFFFF && control[0].Metrics.cSteps == 256);
    /* The rest of the record is reused, so only the type differs from the query that succeeded:
       this line has a volume control but no mute. */
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    CHECK(mixerGetLineControlsA((HMIXEROBJ)mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE) == MIXERR_INVALCONTROL);

    /* Asking for all controls needs cControls to equal the line's own count, the 2 reported by the
       line query above, and the array has room for exactly that many. */
    controls.dwLineID = 0x00010000;
    controls.cControls = 2;
    CHECK(mixerGetLineControlsA((HMIXEROBJ)mixer, &controls, MIXER_GETLINECONTROLSF_ALL) == 0);
    CHECK(control[0].dwControlID == 5 && control[0].dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE);
    CHECK(control[1].dwControlID == 6 && control[1].cbStruct == 148 && same_text(control[1].szName, "Volume"));

    /* A volume set reads back as set; past full scale it is full scale. */
    set_volume(mixer, 6, 32768);
    CHECK(get_volume(mixer, 6) == 32768);
    set_volume(mixer, 6, 70000);
    CHECK(get_volume(mixer, 6) == 65535);
    set_volume(mixer, 4, 1000);
    CHECK(get_volume(mixer, 4) == 1000);
    /* Control 2 is never set here, so full scale shows that the writes to 6 and 4 did not reach
       it. */
    CHECK(get_volume(mixer, 2) == 65535);
    CHECK(mixerClose(mixer) == 0);
}

static void auxiliary(void)
{
    AUXCAPSA caps;
    DWORD volume = 0;

    CHECK(auxGetNumDevs() == 1);
    CHECK(auxGetDevCapsA(0, &caps, sizeof caps) == 0);
    CHECK(same_text(caps.szPname, "Ruk Auxiliary Out Device") && caps.wTechnology == AUXCAPS_CDAUDIO);
    /* The low word sets both channels and the high word is ignored: 0x0000FFFF reads back as
       0xFFFFFFFF, and below 0x12348000 becomes 0x80008000. */
    CHECK(auxSetVolume(0, 0x0000FFFF) == 0);
    CHECK(auxGetVolume(0, &volume) == 0 && volume == 0xFFFFFFFF);
    CHECK(auxSetVolume(0, 0x12348000) == 0);
    CHECK(auxGetVolume(0, &volume) == 0 && volume == 0x80008000);
}

static void joystick(void)
{
    JOYCAPSA caps;
    JOYINFO info;
    JOYINFOEX info_ex;

    CHECK(joyGetNumDevs() == 0);
    CHECK(joyGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_NODRIVER);
    CHECK(joyGetPos(0, &info) == MMSYSERR_NODRIVER);
    info_ex.dwSize = sizeof info_ex;
    info_ex.dwFlags = JOY_RETURNALL;
    CHECK(joyGetPosEx(0, &info_ex) == MMSYSERR_NODRIVER);
}

static void midi(void)
{
    HMIDIOUT out = NULL;
    HMIDISTRM stream = NULL;
    UINT device;
    DWORD volume = 0;
    /* The 16 spare bytes lie behind the structure to show how far the call writes. The size passed
       is 1000, yet only sizeof(MIDIOUTCAPSA) bytes may change, so the first byte after them must
       keep 0x77. */
    unsigned char caps[sizeof(MIDIOUTCAPSA) + 16];

    CHECK(midiOutGetNumDevs() == 0);
    fill(caps, 0x77, sizeof caps);
    CHECK(midiOutGetDevCapsA(0, (MIDIOUTCAPSA *)caps, 1000) == 0);
    CHECK(caps[0] == 0 && caps[sizeof(MIDIOUTCAPSA) - 1] == 0 && caps[sizeof(MIDIOUTCAPSA)] == 0x77);

    /* The mapper opens even though the device count is 0. */
    CHECK(midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL) == 0 && out != NULL);
    CHECK(midiOutShortMsg(out, 0x00403C90) == 0);
    /* Unlike the auxiliary device, both words are kept as given. */
    CHECK(midiOutSetVolume(out, 0x80004000) == 0);
    CHECK(midiOutGetVolume(out, &volume) == 0 && volume == 0x80004000);
    CHECK(midiOutReset(out) == 0);
    CHECK(midiOutClose(out) == 0);
    CHECK(midiOutClose(out) == MMSYSERR_INVALHANDLE);

    /* Each refusal has one cause: first a valid device with a count of 2, then a count of 1 with
       device 0. The device is assigned anew before each call because it is passed by pointer. */
    device = MIDI_MAPPER;
    CHECK(midiStreamOpen(&stream, &device, 2, 0, 0, 0) == MMSYSERR_INVALPARAM);
    device = 0;
    CHECK(midiStreamOpen(&stream, &device, 1, 0, 0, 0) == MMSYSERR_BADDEVICEID);
    device = MIDI_MAPPER;
    CHECK(midiStreamOpen(&stream, &device, 1, 0, 0, 0) == 0 && stream != NULL);
    CHECK(midiStreamClose(stream) == 0);
}

int main(void)
{
    check_start();
    mixer();
    auxiliary();
    joystick();
    midi();
    return check_finish("winmm_devices");
}
