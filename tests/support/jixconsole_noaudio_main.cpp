// jixconsole without sound devices: the same program, with every command that
// runs the engine run without the audio thread and the device lists. For the
// end-to-end tests and the demo (tools/run-demo) where no sound server can
// start; PTT, COS and the network work as in jixconsole.
//   jixconsole_noaudio COMMAND [CONFIGFILE]   (the commands of jixconsole)
#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_console_main.h"

int main(int argc, char** argv) { return JixConsoleMain(argc, argv, RUN_NO_AUDIO); }
