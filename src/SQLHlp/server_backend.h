// Opening the backend of a PostgreSQL server. The server backend and the
// client library it needs are a module of their own (brindlecot_pg.so or
// brindlecot_pg.dll), loaded only when a run connects to a server: a run on
// the embedded database never loads them, which spares it a good part of
// its start. The module is looked for beside the program, then in
// ../lib/<multiarch triplet>/brindlecot from there (where the Debian package
// puts it).
//
// A program that has the backend linked in (the administration command, the
// test programs) hands it over with useLinkedServerBackend and loads no
// module.
#ifndef BRINDLECOT_SQLHLP_SERVER_BACKEND_H_
#define BRINDLECOT_SQLHLP_SERVER_BACKEND_H_

#include <memory>
#include <string_view>

#include "SQLHlp/backend.h"
#include "SQLHlp/status.h"

namespace brindlecot {

// Opens a session on the server that `identifier` names.
using ServerBackendOpener = Status (*)(std::string_view identifier, std::string_view user,
                                       std::string_view password, std::unique_ptr<Backend>* out);

// The module's file name without its extension, and the function it
// exports (kServerModuleEntry, of type ServerModuleEntry) that opens a
// session as a ServerBackendOpener does, its status in `*status`.
inline constexpr char kServerModuleName[] = "brindlecot_pg";
inline constexpr char kServerModuleEntry[] = "brindlecotOpenServerBackend";
using ServerModuleEntry = void (*)(std::string_view identifier, std::string_view user,
                                   std::string_view password, std::unique_ptr<Backend>* out,
                                   Status* status);

// From now on the server backend is opened by `opener`, with no module.
void useLinkedServerBackend(ServerBackendOpener opener);

// Opens the server backend for `identifier`. Status::kServerBackendMissing
// when the module, or a library it needs, cannot be loaded; the status's
// detail says why.
Status openServerBackend(std::string_view identifier, std::string_view user,
                         std::string_view password, std::unique_ptr<Backend>* out);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_SERVER_BACKEND_H_
