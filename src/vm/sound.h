// The sound mixer on one SDL audio device.
#pragma once

namespace ruk::vm {

int sound_init();
void sound_shutdown();
void sound_set_master_volume(int channel, float volume);

} // namespace ruk::vm
