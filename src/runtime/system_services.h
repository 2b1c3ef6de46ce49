// The services module: the console's user, system, network and online
// services, common dialogs and text entry, trophies, PlayGo, mouse and disc
// map, answered as a console with one user (id 1), signed in locally and
// never online. One export table over the module's four units.
#pragma once

void* runtime_services_resolve(const char* import_name);
