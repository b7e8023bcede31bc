// The jixconsole program: a Jix network gateway for a two-way radio.
#include "console/nuv_jix_console_main.h"

int main(int argc, char** argv) { return JixConsoleMain(argc, argv); }
