#pragma once
// The single-instance facility. The first instance holds the instance lock
// and serves the hand-over socket on the main loop; a later launch hands its
// working directory and arguments over to it and ends with status 0, before
// any later facility is initialised. A later launch that cannot hand over
// says so on stderr and ends with status 1.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/shell.hpp"

namespace ombrelite::shell::gtk {

// Called on the main thread once per later launch, with its arguments (the
// program path first) and its working directory.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string working_directory)>;

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(SecondInstanceHandler handler);
  ~SingleInstanceFacility() override;

  // A later launch does not return from here: the process ends with status
  // 0 once it has handed over, or 1 when the running instance could not
  // take it.
  std::expected<void, std::string> initialize(App& app) override;
  void display_opened(App& app) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrelite::shell::gtk
