// Recipe runs: a recipe applied to a meeting, a project or a pasted example as a background task
// that streams the growing answer ("recipe-run-delta", at most every 150 ms) and ends with exactly
// one "recipe-run-done"; the runs of meetings and projects are stored, ten per recipe and target.
#pragma once

#include "assistant/llm.hpp"
#include "core/events.hpp"
#include "records/record.hpp"
#include "recipes/recipe_store.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::recipes {

struct RunRequest {
  std::string recipe_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> project_id;
  std::optional<std::string> example_text;
};
constexpr auto record_layout(std::type_identity<RunRequest>) {
  using R = RunRequest;
  return record<R>("RunRequest", field<&R::recipe_id>("recipeId").defaulted(),
                   field<&R::meeting_id>("meetingId").defaulted(), field<&R::project_id>("projectId").defaulted(),
                   field<&R::example_text>("exampleText").defaulted());
}

struct RecipeRun {
  std::string id;
  std::string recipe_id;
  std::string recipe_name;
  std::optional<std::string> meeting_id;
  std::optional<std::string> project_id;
  std::string output;
  std::optional<std::string> notice;
  std::optional<std::string> model;
  std::string created_at;
};
constexpr auto record_layout(std::type_identity<RecipeRun>) {
  using R = RecipeRun;
  return record<R>("RecipeRun", field<&R::id>("id"), field<&R::recipe_id>("recipeId"),
                   field<&R::recipe_name>("recipeName"), field<&R::meeting_id>("meetingId"),
                   field<&R::project_id>("projectId"), field<&R::output>("output"), field<&R::notice>("notice"),
                   field<&R::model>("model"), field<&R::created_at>("createdAt"));
}

struct RecipeRunResult {
  std::string run_id;
  bool ok = false;
  bool cancelled = false;
  std::string output;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<RecipeRun> run;
};
constexpr auto record_layout(std::type_identity<RecipeRunResult>) {
  using R = RecipeRunResult;
  return record<R>("RecipeRunResult", field<&R::run_id>("runId"), field<&R::ok>("ok"),
                   field<&R::cancelled>("cancelled"), field<&R::output>("output"), field<&R::error>("error"),
                   field<&R::notice>("notice"), field<&R::run>("run"));
}

// The answer so far, without its reasoning, at most every `delta_interval`: "recipe-run-delta".
struct RecipeRunDelta {
  std::string run_id;
  std::string text;
};
constexpr auto record_layout(std::type_identity<RecipeRunDelta>) {
  return record<RecipeRunDelta>("RecipeRunDelta", field<&RecipeRunDelta::run_id>("runId"),
                                field<&RecipeRunDelta::text>("text"));
}

inline constexpr EventName run_delta_event = "recipe-run-delta";
inline constexpr EventName run_done_event = "recipe-run-done";

// What a run reaches: the database (none while it is not open), the configuration folder, the
// stored keys and the speed-up pack of the assistant model, and the events to all windows.
// The runs that are going, by id: registered before the task starts, removed when it ends. The
// App keeps one.
class RecipeRuns {
 public:
  void add(const std::string& run_id, std::stop_source token);
  void remove(const std::string& run_id);
  // True when the run was going (its token is now cancelled).
  bool cancel(const std::string& run_id);
  // At exit: every run still going stops its model request.
  void cancel_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::stop_source> runs_;
};

struct RunServices {
  std::shared_ptr<database::ConnectionPool> pool;
  std::optional<std::filesystem::path> config_dir;
  meeting_search::LlmServices llm;  // its language is the one the run's refusals and notices are in
  std::string output_language;  // the App's: the language the recipe's answer is written in
  EventBus* events = nullptr;  // none: the run tells no one
  std::chrono::milliseconds delta_interval{150};
  std::chrono::milliseconds time_limit{900'000};
  // The registry the run is taken out of when it ends; none for a run nothing can cancel.
  std::shared_ptr<RecipeRuns> runs;
};

// The body of a run; an error text on failure.
std::expected<RecipeRunResult, std::string> run_recipe(const RunServices& services, const Recipe& recipe,
                                                       const RunRequest& request, const std::string& run_id,
                                                       std::stop_token token);

// The whole run: the body, the result made of a failure ("已停止" when cancelled), the run taken
// out of the registry, then "recipe-run-done". Blocking.
void run_recipe_task(const RunServices& services, const Recipe& recipe, const RunRequest& request,
                     const std::string& run_id, std::stop_source token);

// Newest first, at most 100; both ids none give none.
std::expected<std::vector<RecipeRun>, std::string> list_recipe_runs(database::ConnectionPool& pool,
                                                                   const std::optional<std::string>& meeting_id,
                                                                   const std::optional<std::string>& project_id);
std::expected<void, std::string> delete_recipe_run(database::ConnectionPool& pool, std::string_view id);

}  // namespace tovrinax::recipes

namespace tovrinax {
template <> struct EventPayload<"recipe-run-delta"> : Carries<recipes::RecipeRunDelta> {};
template <> struct EventPayload<"recipe-run-done"> : Carries<recipes::RecipeRunResult> {};
}  // namespace tovrinax
