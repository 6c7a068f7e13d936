// The entry of the server module (server_backend.h): the one function the
// program looks up in it.
#include "SQLHlp/postgres/pg_backend.h"
#include "SQLHlp/server_backend.h"
#include "platform/platform.h"

extern "C" BRINDLECOT_MODULE_EXPORT void brindlecotOpenServerBackend(
    std::string_view identifier, std::string_view user, std::string_view password,
    std::unique_ptr<brindlecot::Backend>* out, brindlecot::Status* status) {
  *status = brindlecot::openPostgresBackend(identifier, user, password, out);
}

// The program calls the entry through this type.
[[maybe_unused]] static constexpr brindlecot::ServerModuleEntry kEntryType = &brindlecotOpenServerBackend;
