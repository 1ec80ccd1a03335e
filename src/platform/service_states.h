// The states of several services of this computer asked together, answered on the event loop
// so that a service manager that is slow to answer never stalls the agent.
#ifndef POLLWICK_PLATFORM_SERVICE_STATES_H_
#define POLLWICK_PLATFORM_SERVICE_STATES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace pollwick::platform {

class ServiceStates {
 public:
  // One state number (platform/system_info.h) per name asked, in order; kNoServiceState
  // where none was obtained within the query budget.
  using Done = std::function<void(std::vector<int32_t> states)>;

  virtual ~ServiceStates() = default;
  // Asks for the states of `names` (each the bytes before its first NUL) and passes them to
  // `done` on the loop, never from within this call.
  virtual void Ask(std::vector<std::string> names, Done done) = 0;
  // Drops every query not yet answered: its `done` is destroyed without being called.
  virtual void DropPending() = 0;
};

// Answers each query at once from `state_of` (called per name), delivering it on the loop.
class ServiceStatesAtOnce final : public ServiceStates {
 public:
  using StateOf = std::function<int32_t(const std::string& name)>;
  ServiceStatesAtOnce(asio::io_context& loop, StateOf state_of)
      : loop_(loop), state_of_(std::move(state_of)) {}

  void Ask(std::vector<std::string> names, Done done) override {
    std::vector<int32_t> states;
    states.reserve(names.size());
    for (const std::string& name : names) {
      states.push_back(state_of_(name.substr(0, name.find('\0'))));
    }
    asio::post(loop_, [generation = *current_, current = current_, done = std::move(done),
                       states = std::move(states)]() mutable {
      if (*current == generation) done(std::move(states));
    });
  }
  void DropPending() override { ++*current_; }

 private:
  asio::io_context& loop_;
  StateOf state_of_;
  // The generation whose answers are still wanted; shared with the posted answers.
  std::shared_ptr<uint64_t> current_ = std::make_shared<uint64_t>(0);
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SERVICE_STATES_H_
