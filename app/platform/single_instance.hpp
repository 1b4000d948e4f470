// One running program per user: a second start hands its command line and working folder to the
// first over a Unix socket in the runtime folder, and then ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrinax::platform {

struct SecondStart {
  std::vector<std::string> arguments;
  std::string working_dir;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting second starts; `on_second_start` runs on the listener's own thread.
  void listen(std::function<void(SecondStart)> on_second_start);
  // The line a second start is given back to print (where the pages of this run are), once known;
  // until then it is given none.
  void answer_second_starts_with(std::string line);

 private:
  friend struct SingleInstanceAccess;
  SingleInstance() = default;
  struct State;
  std::shared_ptr<State> state_;
};

enum class InstanceRole { primary, handed_over };

struct InstanceClaim {
  InstanceRole role;
  std::unique_ptr<SingleInstance> instance;  // set for the primary only
  std::string primary_answer;                // a second start's: the line the running one gave back, if any
};

// Becomes the primary instance (holding `<socket>.lock` for its lifetime), or hands `start` to the
// running one. Fails when the running one does not take the start within a few seconds.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& socket_path,
                                                                 const SecondStart& start);

}  // namespace tovrinax::platform
