#include "SQLHlp/server_backend.h"

#include <string>

#include "platform/platform.h"

namespace brindlecot {
namespace {

ServerBackendOpener linkedOpener = nullptr;

// The folders, relative to the program's, that may hold the module.
constexpr std::string_view kModuleFolders[] = {".", BRINDLECOT_INSTALLED_MODULE_FOLDER};

}  // namespace

void useLinkedServerBackend(ServerBackendOpener opener) { linkedOpener = opener; }

Status openServerBackend(std::string_view identifier, std::string_view user,
                         std::string_view password, std::unique_ptr<Backend>* out) {
  if (linkedOpener != nullptr) return linkedOpener(identifier, user, password, out);
  // Looked up once: the module stays loaded for the rest of the process.
  static std::string error;
  static const auto entry = reinterpret_cast<ServerModuleEntry>(platform::moduleFunction(
      kModuleFolders, std::string(kServerModuleName) + platform::kModuleExtension, kServerModuleEntry, &error));
  if (entry == nullptr) return Status(Status::kServerBackendMissing, error);
  Status status;
  entry(identifier, user, password, out, &status);
  return status;
}

}  // namespace brindlecot
