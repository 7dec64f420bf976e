// agentsvc: hosts the management agent as the service "CorvaneHalvornAgent".
//   agentsvc -i | -r | -ri | -d     install, remove, reinstall, or run the agent in this console
//   agentsvc                        run as the service (started by the service control manager)
#include "agentsvc/AgentService.h"

int main(int argc, char** argv) { return agentsvc::run(argc, argv); }
