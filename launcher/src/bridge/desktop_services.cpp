/*
 * Supplies the in-memory clipboard and opener, each guarding its data with its own mutex and
 * handing out copies, and answers credential questions through the App's desktop services.
 */
#include "launcher/src/bridge/desktop_services.hpp"

#include "core/catalogue/curseforge_key.hpp"
#include "core/platform/env.hpp"
#include "launcher/src/bridge/app.hpp"

#ifndef KAVRO_UPDATE_PUBLIC_KEY
#define KAVRO_UPDATE_PUBLIC_KEY ""
#endif

namespace kavro {

std::string_view builtin_update_public_key() { return KAVRO_UPDATE_PUBLIC_KEY; }

std::optional<std::string> MemoryClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return text_;
}

void MemoryClipboard::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> RecordingOpener::record(bool folder, const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // A set failure is answered before anything is recorded, so the list holds successful calls
  // only; none as the answer means success.
  if (failure_) return failure_;
  opened_.push_back(Opened{folder, path});
  return std::nullopt;
}

std::optional<std::string> RecordingOpener::open_folder(const std::filesystem::path& folder) {
  return record(true, folder);
}

std::optional<std::string> RecordingOpener::show_file(const std::filesystem::path& file) { return record(false, file); }

std::vector<RecordingOpener::Opened> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::fail_with(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

SecretStore app_secrets(const App& app) { return SecretStore(app.desktop().credentials); }

bool curseforge_configured(const App& app) {
  auto key = curseforge_api_key(app_secrets(app), process_env());
  // Two things must hold: the lookup did not fail, and it found a key. A lookup that succeeds
  // without a key also gives false.
  return key && key->has_value();
}

}  // namespace kavro
