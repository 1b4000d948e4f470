// The phone API as the server hands requests to it: limits, keys, routes, pairing, uploads, the
// meeting records for phones, the receiving folder at start-up and the settings commands. The
// requests come as heads and bodies without a network; the batch worker is held back so that
// queued recordings stay in the queue where the tests can read them.
#include "phone_link/service.hpp"
#include "text/messages.hpp"

#include "batch_import/queue.hpp"
#include "models/model_hashes.hpp"
#include "phone_link/register.hpp"
#include "phone_link/tls_server.hpp"
#include "phone_link/upload_meta.hpp"
#include "records/base64.hpp"
#include "records/text_basics.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/library_app.hpp"
#include "text/ui_language.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>

namespace tovrinax::phone_link {
namespace {

using namespace std::chrono_literals;

// A request body handed over in pieces; after the last piece it ends with `ending`.
class FakeBody : public BodyReader {
 public:
  // Without arguments the body is empty and ends normally, which suits requests such as GET that
  // carry none.
  explicit FakeBody(std::vector<std::string> pieces = {}, Status ending = Status::end)
      : pieces_(std::move(pieces)), ending_(ending) {}

  // Hands out one piece per call and ignores the waiting time, so a timeout happens when `ending`
  // says so and not by the clock. The hook runs before the position moves on, so it can change the
  // service's state between two pieces of one request.
  Piece next(std::chrono::milliseconds) override {
    if (at_ < pieces_.size()) {
      if (before_piece) before_piece(at_);
      // The piece is kept in a member, so that a result which merely refers to the bytes stays
      // valid until the next call.
      current_ = pieces_[at_++];
      return {Status::data, current_};
    }
    // Set for any ending, also a timeout or an error: read_to_end() tells that the reader asked
    // past the last piece, not that the body ended well.
    finished_ = true;
    return {ending_, {}};
  }
  // Without a hook the peer counts as still connected.
  bool peer_closed() override { return closed && closed(); }
  // Every piece was taken and the end was seen.
  bool read_to_end() const { return finished_; }
  // Any call of next() either moves the position or sets the flag, so this holds just as long as
  // the service has not asked for the body at all.
  bool untouched() const { return at_ == 0 && !finished_; }

  // Called with the zero-based index of the piece about to be handed over: index 1 means that the
  // first piece has already been taken.
  std::function<void(std::size_t)> before_piece;
  // Runs on the thread that handles the request, so whatever it reads must be fit for sharing, as
  // the atomic flag in the hang-up test is.
  std::function<bool()> closed;

 private:
  std::vector<std::string> pieces_;
  Status ending_;
  std::size_t at_ = 0;
  std::string current_;
  bool finished_ = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds a head whose target and path are the same, so none of these requests tells a query apart
// from its path. The target is copied before the path is moved away; in the other order it would
// be left with a moved-from string.
RequestHead head(std::string method, std::string path, Headers headers = {}) {
  RequestHead out;
  out.method = std::move(method);
  out.target = path;
  out.path = std::move(path);
  out.headers = std::move(headers);
  return out;
}

Json body_of(const PhoneResponse& response) { return parse_json(response.body); }
// Status and body are compared as one value, so a failing expectation prints both.
std::pair<int, Json> answer(const PhoneResponse& response) { return {response.status, body_of(response)}; }
// The whole JSON body is compared, so a refusal that carried any field beside its code would fail
// the test.
std::pair<int, Json> refusal(int status, std::string_view code) { return {status, Json{{"code", code}}}; }

constexpr auto phone = "10.0.0.2";
// A phone presents its id and its key as one token, "phone-0001.key-a", with the dot between them.
constexpr auto device_a = "phone-0001";
constexpr auto device_b = "phone-0002";

// Builds an app with a fresh database and the phone link registered in it, with phone-0001 already
// paired. Requests go straight to handle_phone_request, while the store, the pairing state, the
// import queue and the receiving folder can be read and changed beside it. The events the phone
// link sends are recorded in the order they arrive.
class PhoneLinkService : public database::testing::AppWithDataFolder {
 protected:
  // The time zone is fixed before anything else, so that expected titles with a clock time, such
  // as "Phone recording 2026-03-01 08:00", come out the same on every machine.
  PhoneLinkService() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Expected texts such as "Speaker 2" are English; a test that needs another language sets it
    // around its request and sets English again.
    set_interface_language(*app_, InterfaceLanguage::en);
    register_phone_link(*app_);
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    link_ = app_->state().try_get<PhoneLink>();
    state_ = link_->phone_link_state().value();
    // Remembered because the destructor must hand the worker's role back just when it was obtained
    // here.
    holding_worker_ = batch_import::batch_queue(*app_).claim_worker();
    for (EventName name :
         std::initializer_list<EventName>{"phone-link-changed", "phone-pair-request", "phone-pair-closed"})
      app_->events().listen(name, [this, name](const Json& payload) {
        // Pairing tests run a request on a thread of its own, so events can arrive while the test
        // thread reads the list.
        std::lock_guard lock(events_mutex_);
        events_.emplace_back(name.str(), payload);
        // The promise is fulfilled once and then dropped: a second question would otherwise set
        // the same promise again, which throws.
        if (name == EventName("phone-pair-request") && asked_) {
          asked_->set_value(payload);
          asked_.reset();
        }
      });
    // Stored after the listeners are in place and still not recorded as an event: change_store
    // alone announces nothing, so the tests can count announcements from zero.
    pair_device(device_a, "key-a");
  }
  // The queue is emptied before the worker's role is given back, so that next_or_release_worker
  // finds no job to hand out.
  ~PhoneLinkService() override {
    auto& queue = batch_import::batch_queue(*app_);
    queue.cancel_all();
    queue.clear_finished();
    if (holding_worker_) queue.next_or_release_worker();
  }

  // Writes a device directly into the store, past the pairing dialogue. The digest of the key is
  // stored and not the key, as pairing does it, and there is no last contact yet, so the phone's
  // first accepted request records one.
  void pair_device(const std::string& id, const std::string& key, bool see_all = false) {
    ASSERT_TRUE(link_->change_store(*state_, [&](PhoneLinkStore& store) {
      store.devices.push_back(PairedDevice{id, id, models::sha256_hex(key), "2026-01-01T00:00:00+00:00", std::nullopt, see_all});
    }));
  }
  // Puts a record into the store without a request, a file or a queued job, so a test can set up
  // any mix of these, for example a record whose file is missing.
  void add_upload(PhoneUpload upload) {
    ASSERT_TRUE(link_->change_store(*state_, [&](PhoneLinkStore& store) { store.uploads.push_back(std::move(upload)); }));
  }
  // Runs a script straight on the database, for states that would otherwise need a finished import
  // or an action in the library.
  void sql(const std::string& statement) {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    connection->execute_script(statement);
  }

  PhoneResponse request(const RequestHead& request_head, BodyReader& body, const std::string& peer = phone) {
    return link_->handle_phone_request(request_head, body, peer);
  }
  // The key is the whole token, id and key joined by a dot. An empty one sends no authorization
  // field at all, which differs from a field with an empty token.
  PhoneResponse get(const std::string& path, const std::string& key = "phone-0001.key-a", const std::string& peer = phone) {
    FakeBody body;
    Headers headers;
    if (!key.empty()) headers.emplace_back("authorization", "Bearer " + key);
    return request(head("GET", path, headers), body, peer);
  }

  std::size_t count(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& event) { return event.first == name; }));
  }
  // Names in the order of arrival, for tests where the sequence matters and not just the number.
  std::vector<std::string> event_names() {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.first);
    return names;
  }
  void forget_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  // The "phone-pair-request" that the next pairing question sends.
  std::future<Json> next_question() {
    // Must be called before the request that asks, since an event that comes while no promise is
    // set is recorded but fulfils nothing.
    std::lock_guard lock(events_mutex_);
    asked_.emplace();
    return asked_->get_future();
  }
  // Lists every entry, also folders and half-written files, so an empty result proves that nothing
  // stayed behind. A folder that does not exist yet gives an empty list too.
  std::vector<std::string> inbox() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it(state_->inbox_dir, ignored), end; !ignored && it != end; ++it)
      names.push_back(it->path().filename().string());
    // A directory is read in no particular order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<batch_import::BatchJob> jobs() { return batch_import::batch_queue(*app_).snapshot().jobs; }

  std::shared_ptr<PhoneLink> link_;
  std::shared_ptr<PhoneLinkState> state_;
  bool holding_worker_ = false;
  // Guards events_ and asked_, which the listeners change on whichever thread sends the event.
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  // Set while a test waits for a pairing question, empty otherwise.
  std::optional<std::promise<Json>> asked_;
};

// --- the router ---

TEST_F(PhoneLinkService, limits_each_address_and_counts_pairing_apart) {
  // Each "{}" is a bad offer and is answered as such, yet it uses up one of the five pairing
  // requests an address gets.
  for (int i = 0; i < 5; ++i) {
    FakeBody body({"{}"});
    EXPECT_EQ(answer(request(head("POST", "/v1/pair"), body)), refusal(400, "bad"));
  }
  FakeBody sixth({"{}"});
  EXPECT_EQ(answer(request(head("POST", "/v1/pair"), sixth)), refusal(429, "rate"));
  EXPECT_TRUE(sixth.untouched());  // refused before its body is read
  // The same address has spent its pairing requests, but not its general ones.
  EXPECT_EQ(get("/v1/hello").status, 200);
  FakeBody other;
  // Sent from a fresh address, because the first one would be told "rate" before its method
  // mattered.
  EXPECT_EQ(answer(request(head("GET", "/v1/pair"), other, "10.0.0.3")), refusal(405, "method"));

  // Requests without a key count too; another address has its own limit.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(get("/v1/hello", "", "192.168.1.9").status, 401);
  // Number 121 carries a valid key and is refused all the same: the limit comes before the key, so
  // the 120 refused requests have used up the address.
  EXPECT_EQ(answer(get("/v1/hello", "phone-0001.key-a", "192.168.1.9")), refusal(429, "rate"));
  EXPECT_EQ(get("/v1/hello", "phone-0001.key-a", "fe80::9").status, 200);
}

// One answer for all of these keeps a caller from learning whether a phone id exists or just its
// key was wrong.
TEST_F(PhoneLinkService, refuses_every_missing_malformed_or_wrong_key_alike) {
  pair_device(device_b, "key-b");
  // From a missing field over errors of form (a lower-case scheme, two spaces, no dot, nothing
  // after the scheme, a control character) to well-formed tokens that name an unknown phone. The
  // last two join a paired phone's id with the other paired phone's key, so a key must belong to
  // the id it comes with and not merely exist.
  const std::optional<std::string> refused[] = {
      std::nullopt,
      "bearer phone-0001.key-a",
      "Bearer  phone-0001.key-a",
      "Bearer phone-0001key-a",
      "Bearer ",
      "Bearer phone-0001.key-a\x01",
      "Bearer phone-0003.key-a",
      "Bearer phone-0001.key-b",
      "Bearer phone-0002.key-a",
  };
  for (const auto& value : refused) {
    FakeBody body;
    Headers headers;
    if (value) headers.emplace_back("authorization", *value);
    EXPECT_EQ(answer(request(head("GET", "/v1/hello", headers), body)), refusal(401, "unauthorized")) << value.value_or("none");
  }
  // Shows that the second phone really is paired, so the refusals above did not come from a
  // missing entry.
  EXPECT_EQ(get("/v1/hello", "phone-0002.key-b").status, 200);
}

TEST_F(PhoneLinkService, routes_exact_paths_and_methods_and_says_hello) {
  // Paths are compared exactly, including case and a trailing slash. A known path with the wrong
  // method is "notFound" here, unlike /v1/pair, which answers 405.
  const std::pair<std::string, std::string> not_found[] = {
      {"GET", "/v1/meetings/"}, {"GET", "/v1/nothing"}, {"POST", "/v1/hello"},
      {"GET", "/v1/recordings"}, {"GET", "/v1/hello/"}, {"GET", "/V1/hello"},
  };
  for (const auto& [method, path] : not_found) {
    // The key is valid in each case, so the refusal comes from the route.
    FakeBody body;
    EXPECT_EQ(answer(request(head(method, path, {{"authorization", "Bearer phone-0001.key-a"}}), body)),
              refusal(404, "notFound"))
        << method << " " << path;
  }
  auto hello = get("/v1/hello");
  ASSERT_EQ(hello.status, 200);
  const Json said = body_of(hello);
  EXPECT_EQ(said["pc_id"], link_->snapshot_phone_link_store().pc_id);
  // The id is 32 lower-case hexadecimal digits, without dashes.
  EXPECT_TRUE(std::regex_match(said["pc_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(said["pc_name"], pc_display_name());
  EXPECT_EQ(said["app_version"], app_->config().version);
  // 1073741824 is 1024 * 1024 * 1024 bytes, written out so that the test notices a change of what
  // phones are told.
  EXPECT_EQ(said["max_bytes"], 1073741824);
  EXPECT_EQ(said["busy"], false);
  // The answer reads the flag anew for each request, so a phone sees at once that another upload
  // is under way.
  state_->upload_busy = true;
  EXPECT_EQ(body_of(get("/v1/hello"))["busy"], true);
}

TEST_F(PhoneLinkService, notes_a_phone_as_seen_at_most_once_a_minute) {
  // One helper reads the store in memory and the other the file on disk, so the test shows that a
  // contact is also written and not just remembered.
  auto last_seen = [&] { return link_->snapshot_phone_link_store().devices.at(0).last_seen; };
  auto saved_last_seen = [&] {
    std::ifstream in(state_->store_path);
    return parse_json(std::string(std::istreambuf_iterator<char>(in), {}))["devices"][0]["last_seen"];
  };
  ASSERT_EQ(get("/v1/hello").status, 200);
  ASSERT_TRUE(last_seen());
  EXPECT_EQ(saved_last_seen(), *last_seen());
  EXPECT_EQ(count("phone-link-changed"), 1u);
  const auto first = *last_seen();
  ASSERT_EQ(get("/v1/hello").status, 200);
  // The second request falls within the same minute: the time stays, nothing is announced, and a
  // phone that asks often does not cause a write each time.
  EXPECT_EQ(last_seen(), first);
  EXPECT_EQ(count("phone-link-changed"), 1u);

  // Also a last contact ahead of the clock, as after the computer's clock was set back: it would
  // stay unchanged, and shown ahead of now, until the clock caught up with it.
  for (std::string stale : {database::format_time_stamp(database::utc_now() - 61s), std::string("yesterday"),
                            database::format_time_stamp(database::utc_now() + std::chrono::hours(24 * 90))}) {
    // Three values that must be replaced: 61 seconds ago, just past the minute; a text that is no
    // time stamp; and a time 90 days ahead. A plain "older than a minute" check would leave the
    // last one standing.
    ASSERT_TRUE(link_->change_store(*state_, [&](PhoneLinkStore& store) { store.devices[0].last_seen = stale; }));
    // Each round starts from an empty list, so exactly one announcement is expected per value.
    forget_events();
    ASSERT_EQ(get("/v1/hello").status, 200);
    EXPECT_NE(last_seen(), stale);
    EXPECT_TRUE(database::parse_rfc3339(*last_seen()));
    EXPECT_EQ(count("phone-link-changed"), 1u) << stale;
  }
}

// --- pairing ---

class PhonePairing : public PhoneLinkService {
 protected:
  // Each offer from an address of its own, so that the pairing limit of one address stays out of
  // the way.
  PhoneResponse present(const Json& body_json, FakeBody* use = nullptr) {
    FakeBody fallback({write_json(body_json)});
    return request(head("POST", "/v1/pair"), use ? *use : fallback, "10.0.7." + std::to_string(++offers_));
  }
  // Presents the code on a thread of its own and answers the question that comes up.
  std::pair<Json, PhoneResponse> present_and_answer(const Json& body_json, bool allow) {
    // The order matters: the promise is set before the request starts, or a quick question could
    // pass unheard. The request then blocks on its own thread until phone_link_answer is called
    // here with the id from the question.
    auto question = next_question();
    auto answered = std::async(std::launch::async, [&] { return present(body_json); });
    EXPECT_EQ(question.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
    Json asked = question.get();
    auto result = call("phone_link_answer", {{"requestId", asked["id"]}, {"allow", allow}});
    EXPECT_TRUE(result) << result.error();
    // Waits for the request to finish, so the returned response already reflects the answer.
    return {asked, answered.get()};
  }
  Json offer(const std::string& code, const std::string& id = device_b, const std::string& name = "Pixel") {
    return {{"code", code}, {"device_id", id}, {"device_name", name}};
  }
  // Counts the offers presented so far and gives each its own last address part.
  int offers_ = 0;
};

// Follows one code from the offer over the question to the stored device, then pairs the same
// phone again.
TEST_F(PhonePairing, an_allowed_phone_gets_its_key_once_and_only_its_digest_is_kept) {
  const std::string code = state_->pairing.open(platform::ElapsedClock::now());
  // Drops whatever came before, so the sequence checked below starts with the offer itself.
  forget_events();
  // The name holds outer spaces, a zero-width space, a double space and a line break. Both the
  // question and the stored device show "My Phone", so the user allows the very name that is kept.
  auto [asked, paired] = present_and_answer(offer(code, device_b, "  My\u200b  Phone \n"), true);
  EXPECT_EQ(asked["name"], "My Phone");
  // The time the user has to answer, sent along with the question.
  EXPECT_EQ(asked["seconds"], 60);
  EXPECT_EQ(asked["id"].get<std::string>().size(), 36u);
  ASSERT_EQ(paired.status, 200) << paired.body;
  const Json reply = body_of(paired);
  const std::string key = reply["device_key"];
  // 43 characters of this alphabet are what 32 bytes become in base64url without padding: 256 bits
  // at 6 bits a character round up to 43.
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(reply["pc_id"], link_->snapshot_phone_link_store().pc_id);
  EXPECT_EQ(reply["pc_name"], pc_display_name());
  // The first change is announced before the question, as the accepted code closes the pairing
  // window; the second follows the stored device. The question is closed in between, also when the
  // answer is "allow".
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"phone-link-changed", "phone-pair-request", "phone-pair-closed", "phone-link-changed"}));

  const auto device = link_->snapshot_phone_link_store().devices.back();
  EXPECT_EQ(device.device_id, device_b);
  EXPECT_EQ(device.name, "My Phone");
  EXPECT_EQ(device.key_sha256, models::sha256_hex(key));
  EXPECT_FALSE(device.last_seen);
  EXPECT_FALSE(device.see_all);
  std::ifstream saved(state_->store_path);
  // Searches the saved file for the key itself: the reply is the one place where it leaves the
  // program, and a phone that loses it has to pair again.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}).find(key), std::string::npos);
  EXPECT_EQ(get("/v1/hello", std::string(device_b) + "." + key).status, 200);
  EXPECT_EQ(answer(present(offer(code))), refusal(410, "expired"));  // a code pairs one phone

  // Pairing again replaces the entry and its key; a phone without a name is named in the
  // interface language.
  set_interface_language(*app_, InterfaceLanguage::de);
  // A new code is needed because the first was used up, even though the phone is the same.
  const std::string again = state_->pairing.open(platform::ElapsedClock::now());
  auto [_, repaired] = present_and_answer(offer(again, device_b, ""), true);
  // German has to be in force while the offer is handled, since the fallback name is stored as
  // text and not translated when shown.
  set_interface_language(*app_, InterfaceLanguage::en);
  ASSERT_EQ(repaired.status, 200);
  const auto devices = link_->snapshot_phone_link_store().devices;
  // Two entries and not three: phone-0001 from the fixture and the replaced phone-0002.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.back().name, "Telefon");
  // The old key ends with the entry it belonged to; the new one works from the next request on.
  EXPECT_EQ(answer(get("/v1/hello", std::string(device_b) + "." + key)), refusal(401, "unauthorized"));
  EXPECT_EQ(get("/v1/hello", std::string(device_b) + "." + body_of(repaired)["device_key"].get<std::string>()).status, 200);
}

TEST_F(PhonePairing, a_refused_phone_and_one_that_hangs_up_are_not_stored) {
  std::string code = state_->pairing.open(platform::ElapsedClock::now());
  auto [asked, refused] = present_and_answer(offer(code), false);
  EXPECT_EQ(answer(refused), refusal(403, "refused"));
  // The one device left is phone-0001 from the fixture.
  EXPECT_EQ(link_->snapshot_phone_link_store().devices.size(), 1u);

  // The phone's connection closes while the user still looks at the question: the question goes,
  // and a late "allow" finds nobody.
  code = state_->pairing.open(platform::ElapsedClock::now());
  auto question = next_question();
  // Written on this thread and read by the request's thread through the hook.
  std::atomic<bool> hung_up{false};
  FakeBody body({write_json(offer(code))});
  body.closed = [&] { return hung_up.load(); };
  // The hook is set before the request starts. Setting it afterwards would race with the waiting
  // request, which asks it whether the phone is still there.
  auto answered = std::async(std::launch::async, [&] { return present({}, &body); });
  ASSERT_EQ(question.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  const std::string id = question.get()["id"];
  // The question is open at this point, so its later absence is an effect of the hang-up.
  EXPECT_EQ(link_->pending().any()->id, id);
  forget_events();
  hung_up = true;
  // Well before the minute is up, however busy the machine.
  ASSERT_EQ(answered.wait_for(std::min<std::chrono::milliseconds>(tovrinax::testing::scaled(10s), 50s)),
            std::future_status::ready);
  // A phone that has hung up gets the same code as a question nobody answered.
  EXPECT_EQ(answer(answered.get()), refusal(408, "timeout"));
  // One event tells the window to drop the question; the pairing window was announced as closed
  // earlier, when the code was accepted.
  EXPECT_EQ(event_names(), std::vector<std::string>{"phone-pair-closed"});
  EXPECT_FALSE(link_->pending().any());
  // The late answer finds no question under its id and changes nothing: the device list stays as
  // it was.
  EXPECT_EQ(call("phone_link_answer", {{"requestId", id}, {"allow", true}}).error(), "gone");
  EXPECT_EQ(link_->snapshot_phone_link_store().devices.size(), 1u);
}

TEST_F(PhonePairing, refuses_bad_offers_without_touching_the_code_and_closes_it_on_the_fifth_wrong_one) {
  EXPECT_EQ(answer(present(offer("anything"))), refusal(410, "expired"));  // no code open
  const std::string code = state_->pairing.open(platform::ElapsedClock::now());
  // 4000 and 97 bytes make 4097, one over the limit. Neither piece is too long by itself, so the
  // sum of the pieces has to be checked.
  FakeBody too_big({std::string(4000, ' '), std::string(97, ' ')});
  // A body that stalls halfway is a bad offer here, while a stalled upload is answered with 408.
  FakeBody slow({"{\"code\":"}, BodyReader::Status::timeout);
  for (FakeBody* body : {&too_big, &slow}) EXPECT_EQ(answer(present({}, body)), refusal(400, "bad"));
  // All of them carry the right code and fail for another reason: an id that is too short, has a
  // space or a dot, or is 65 characters long, a body that is no object, and an id that is a
  // number. A dot in an id would blur where the id ends and the key begins in "id.key".
  const Json bad_offers[] = {
      offer(code, "abc"), offer(code, "phone 0001"), offer(code, "phone.0001"), offer(code, std::string(65, 'a')),
      Json::array({code}), {{"code", code}, {"device_id", 12345678}},
  };
  for (const auto& bad : bad_offers) EXPECT_EQ(answer(present(bad)), refusal(400, "bad")) << bad;
  FakeBody not_json({"{code"});
  EXPECT_EQ(answer(present({}, &not_json)), refusal(400, "bad"));
  // None of the bad offers closed the window, although most held the right code, so a malformed
  // request does not use the code up.
  EXPECT_EQ(count("phone-link-changed"), 0u);

  // A body of exactly 4096 bytes is read; a code that is no text counts as a wrong one; four
  // wrong codes leave the window open.
  const std::string wrong = write_json(offer("wrong"));
  // Trailing spaces fill the body to the limit and leave the JSON valid, so the answer is about
  // the code and not about the size.
  FakeBody exactly({wrong + std::string(4096 - wrong.size(), ' ')});
  EXPECT_EQ(answer(present({}, &exactly)), refusal(401, "unauthorized"));
  EXPECT_EQ(answer(present({{"code", 7}, {"device_id", device_b}})), refusal(401, "unauthorized"));
  // With the two offers before, this makes four wrong codes, one short of closing the window.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(answer(present(offer("wrong"))), refusal(401, "unauthorized"));
  EXPECT_TRUE(state_->pairing.is_open(platform::ElapsedClock::now()));
  EXPECT_EQ(count("phone-link-changed"), 0u);
  EXPECT_EQ(answer(present(offer("wrong"))), refusal(401, "unauthorized"));
  EXPECT_FALSE(state_->pairing.is_open(platform::ElapsedClock::now()));
  EXPECT_EQ(count("phone-link-changed"), 1u);
  // The right code comes too late: the fifth wrong one closed the window for it as well.
  EXPECT_EQ(answer(present(offer(code))), refusal(410, "expired"));
}

// --- uploads ---

class PhoneUploads : public PhoneLinkService {
 protected:
  // Fills 3000 bytes with a pattern that runs through all byte values, zero included, as i * 7 is
  // cut to one byte: index 37 gives 259 and is stored as 3. Pieces lost, swapped or treated as
  // text would change the content and its digest.
  PhoneUploads() {
    audio_ = std::string(3000, '\0');
    for (std::size_t i = 0; i < audio_.size(); ++i) audio_[i] = static_cast<char>(i * 7);
    // Chooses a transcription engine that a phone recording cannot be queued with as it stands;
    // the test of a received recording checks which engine takes its place.
    sql("DELETE FROM transcript_settings; INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'parakeet', 'x')");
  }
  // A complete and valid set of fields for the audio. Tests take it and change a single field, so
  // that a refusal has one cause. The recording id stays the same from call to call, so repeated
  // uploads count as the same recording.
  Headers headers(const Json& meta = {{"title", "Budget call"}, {"started_at", "2026-03-01T10:00:00Z"}}) {
    return {{"authorization", "Bearer phone-0001.key-a"},
            {"content-length", std::to_string(audio_.size())},
            {"content-type", "audio/mp4"},
            {"x-recording-id", "rec-00000001"},
            {"x-sha256", models::sha256_hex(audio_)},
            {"x-meta", encode_base64url(write_json(meta))}};
  }
  // Removes every field of that name before adding the new value, so the request does not carry
  // two of them. Without a value the field is simply left out.
  static Headers with(Headers base, const std::string& name, std::optional<std::string> value) {
    std::erase_if(base, [&](const auto& field) { return field.first == name; });
    if (value) base.emplace_back(name, *value);
    return base;
  }
  PhoneResponse upload(const Headers& fields, FakeBody& body) { return request(head("POST", "/v1/recordings", fields), body); }
  PhoneResponse upload(const Headers& fields) {
    FakeBody body(pieces());
    return upload(fields, body);
  }
  // Two pieces of 1000 and 2000 bytes, so that an upload always has a moment between them where
  // something can happen.
  std::vector<std::string> pieces() const { return {audio_.substr(0, 1000), audio_.substr(1000)}; }

  std::string audio_;
};

// Runs through refusals by length, by field, by content and by a broken transfer, and checks at
// the end that no file, record or job is left of any of them.
TEST_F(PhoneUploads, refuses_what_it_cannot_take_and_keeps_nothing_of_it) {
  struct Case {
    const char* what;
    Headers fields;
    std::pair<int, Json> expected;
    // Whether the service is expected to take the body to its end although it refuses the request.
    bool body_read;
  };
  const auto h = headers();
  const std::string over = std::to_string(max_upload_bytes + 1);
  // A length that is missing, unreadable or too big is refused before any byte is taken; a wrong
  // field is refused after the body has been read. 18446744073709551616 is one more than 64 bits
  // can hold. With 3001 bytes announced and 3000 sent the digest check fails; with 2999 announced,
  // reading stops at the second piece, which brings the sum to 3000.
  const Case cases[] = {
      {"no length", with(h, "content-length", std::nullopt), refusal(411, "bad"), false},
      {"negative length", with(h, "content-length", "-5"), refusal(411, "bad"), false},
      {"overflowing length", with(h, "content-length", "18446744073709551616"), refusal(411, "bad"), false},
      {"too big", with(h, "content-length", over), refusal(413, "tooBig"), false},
      {"no meta", with(h, "x-meta", std::nullopt), refusal(400, "bad"), true},
      {"meta of the standard alphabet", with(h, "x-meta", "e30+"), refusal(400, "bad"), true},
      {"meta with a null title", with(h, "x-meta", encode_base64url("{\"title\":null}")), refusal(400, "bad"), true},
      {"type with a parameter", with(h, "content-type", "audio/mp4; codecs=aac"), refusal(400, "bad"), true},
      {"short recording id", with(h, "x-recording-id", "rec-001"), refusal(400, "bad"), true},
      {"recording id with a slash", with(h, "x-recording-id", "rec/00000001"), refusal(400, "bad"), true},
      {"short digest", with(h, "x-sha256", std::string(63, 'a')), refusal(400, "bad"), true},
      {"another digest", with(h, "x-sha256", std::string(64, 'a')), refusal(400, "hash"), true},
      {"fewer bytes than announced", with(h, "content-length", std::to_string(audio_.size() + 1)), refusal(400, "hash"), true},
      {"more bytes than announced", with(h, "content-length", std::to_string(audio_.size() - 1)), refusal(400, "bad"), false},
  };
  for (const auto& c : cases) {
    FakeBody body(pieces());
    EXPECT_EQ(answer(upload(c.fields, body)), c.expected) << c.what;
    EXPECT_EQ(body.read_to_end(), c.body_read) << c.what;
    // The upload that is longer than announced is left out: it is not read to its end, but its
    // first pieces have been taken by then.
    if (!c.body_read && c.expected.first != 400) {
      EXPECT_TRUE(body.untouched()) << c.what;
    }
  }
  FakeBody empty;
  EXPECT_EQ(answer(upload(with(h, "content-length", "0"), empty)), refusal(400, "bad"));
  // Ten bytes arrive and then nothing more; the partial file must be gone again, as the listing
  // below shows.
  FakeBody stalled({audio_.substr(0, 10)}, BodyReader::Status::timeout);
  EXPECT_EQ(answer(upload(h, stalled)), refusal(408, "timeout"));
  FakeBody broken({audio_.substr(0, 10)}, BodyReader::Status::error);
  EXPECT_EQ(answer(upload(h, broken)), refusal(400, "bad"));

  // Stands for another phone's upload in progress. The waiting one is told to come back later, but
  // its body is still read to the end.
  state_->upload_busy = true;
  FakeBody waiting(pieces());
  EXPECT_EQ(answer(upload(h, waiting)), refusal(409, "busy"));
  EXPECT_TRUE(waiting.read_to_end());
  EXPECT_TRUE(state_->upload_busy.load());  // the flag stays with the upload that owns it
  state_->upload_busy = false;

  // The listing would also show a file still under its temporary name, so this covers cleaning up
  // after each refusal above.
  EXPECT_EQ(inbox(), std::vector<std::string>{});
  EXPECT_TRUE(link_->snapshot_phone_link_store().uploads.empty());
  EXPECT_TRUE(jobs().empty());
}

// A recording sent without a title is named in the interface language, as the library lists it.
TEST_F(PhoneUploads, a_recording_without_a_title_is_named_in_the_interface_language) {
  // German must be in force during the upload: the title is fixed on arrival and stored with the
  // record and the queued job.
  set_interface_language(*app_, InterfaceLanguage::de);
  auto sent = upload(headers(Json{{"started_at", "2026-03-01T08:00:00Z"}}));
  set_interface_language(*app_, InterfaceLanguage::en);
  ASSERT_EQ(sent.status, 201) << sent.body;
  const auto uploads = link_->snapshot_phone_link_store().uploads;
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].title, "Telefonaufnahme 2026-03-01 08:00");
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].title, uploads[0].title);
}

TEST_F(PhoneUploads, a_received_recording_is_stored_once_and_queued_under_its_meeting_id) {
  // Values at the edge of what is accepted: a title of blanks and a control character, which
  // counts as none; a start time with a space and an offset; a language in odd case; and half a
  // second in the length.
  const Json meta = {{"title", " \x01 "}, {"started_at", "2026-03-01 10:00:00+02:00"}, {"language", "ZH-tw"},
                     {"duration_seconds", 12.5}};
  // The digest may come in upper case; the record below holds it in lower case, so later
  // comparisons need not care.
  auto fields = with(headers(meta), "x-sha256", ascii_uppercase(models::sha256_hex(audio_)));
  // A leading plus sign in the length is accepted, whereas a minus sign is refused.
  fields = with(fields, "content-length", "+" + std::to_string(audio_.size()));
  auto first = upload(fields);
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string meeting_id = body_of(first)["meeting_id"];
  // The form of a version 8 UUID after a fixed prefix: the third group starts with 8 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(meeting_id, std::regex("meeting-[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_FALSE(state_->upload_busy);
  // The file carries the meeting id as its name, which is how it can be matched with its record
  // later; no temporary file stays beside it.
  EXPECT_EQ(inbox(), std::vector<std::string>{meeting_id + ".m4a"});
  std::ifstream received(state_->inbox_dir / (meeting_id + ".m4a"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(received), {}), audio_);

  const auto uploads = link_->snapshot_phone_link_store().uploads;
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].device_id, device_a);
  EXPECT_EQ(uploads[0].recording_id, "rec-00000001");
  EXPECT_EQ(uploads[0].sha256, models::sha256_hex(audio_));
  EXPECT_EQ(uploads[0].meeting_id, meeting_id);
  // 10:00 at +02:00 is 08:00 in UTC, and the title is built from that time. The stored start is
  // written in the same UTC form.
  EXPECT_EQ(uploads[0].title, "Phone recording 2026-03-01 08:00");
  EXPECT_EQ(uploads[0].started_at, "2026-03-01T08:00:00+00:00");
  // The record keeps the language as the phone sent it. It is turned into the engine's spelling
  // when the job is made, so the job below holds "zh-TW".
  EXPECT_EQ(uploads[0].language, "ZH-tw");
  // Whole seconds are stored: 12.5 is rounded up to 13.
  EXPECT_EQ(uploads[0].duration_seconds, 13u);
  EXPECT_FALSE(uploads[0].imported);

  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, (state_->inbox_dir / (meeting_id + ".m4a")).string());
  EXPECT_EQ(queued[0].title, uploads[0].title);
  // The job is tied to the record by the meeting id, so the finished import yields a meeting the
  // phone already knows by that id.
  EXPECT_EQ(queued[0].source_id, meeting_id);
  EXPECT_EQ(queued[0].options->provider, "sherpa");  // the retired engine's stand-in
  EXPECT_EQ(queued[0].options->model, "sensevoice-int8");
  EXPECT_EQ(queued[0].options->language, "zh-TW");
  EXPECT_EQ(queued[0].options->summarize, true);  // never set: summarised

  // The same recording again while its import waits: the same id, nothing new.
  FakeBody again_body(pieces());
  // The title and start time differ from the first upload. What makes it the same recording is the
  // phone, the recording id and the digest, so the retry is answered with the known id, and with
  // 200 in place of 201.
  EXPECT_EQ(answer(upload(headers(), again_body)), std::make_pair(200, Json{{"meeting_id", meeting_id}}));
  EXPECT_TRUE(again_body.read_to_end());
  EXPECT_EQ(jobs().size(), 1u);
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);
  // The same recording id with another digest. The bytes sent do not match that digest either, but
  // the clash with the stored record is what the phone is told.
  EXPECT_EQ(answer(upload(with(headers(), "x-sha256", models::sha256_hex("other")))), refusal(409, "conflict"));

  // The import ended without a meeting: the recording comes again under the same id.
  batch_import::batch_queue(*app_).cancel_all();
  batch_import::batch_queue(*app_).clear_finished();
  // With no job, no file and no meeting left, nothing would ever come of the first upload, so the
  // next one has to be taken in again.
  std::filesystem::remove(state_->inbox_dir / (meeting_id + ".m4a"));
  EXPECT_EQ(answer(upload(headers())), std::make_pair(201, Json{{"meeting_id", meeting_id}}));
  // The old record is replaced and not joined by a second one, and it now carries the title of the
  // new upload.
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads[0].title, "Budget call");

  // Once the meeting exists, even in the trash, a retry is told its id.
  batch_import::batch_queue(*app_).cancel_all();
  batch_import::batch_queue(*app_).clear_finished();
  // The meeting is in the trash from the start. It still counts as existing, so a retry does not
  // bring back what the user threw away.
  sql("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES ('" + meeting_id +
      "', 't', '2026-03-01T08:00:00Z', 'u', '2026-03-02T08:00:00Z')");
  EXPECT_EQ(answer(upload(headers())), std::make_pair(200, Json{{"meeting_id", meeting_id}}));
}

// A recording the disk cannot flush is refused and nothing of it stays; one whose folder alone
// cannot be synced after its rename is whole in place and received once, and the phone's retry is
// told its id instead of storing it a second time.
TEST_F(PhoneUploads, a_recording_in_place_is_received_once_when_only_its_folder_cannot_be_synced) {
  // The folder must exist before its canonical path can be asked for.
  std::filesystem::create_directories(state_->inbox_dir);
  {
    // In force within this block, where flushing a file in the folder fails. The upload is
    // answered as a server error, so the phone keeps its copy and can try again.
    tovrinax::testing::ScopedEnv failing_files("FAILING_SYNC_FOLDER", std::filesystem::canonical(state_->inbox_dir).string());
    EXPECT_EQ(answer(upload(headers())), refusal(500, "server"));
    EXPECT_EQ(inbox(), std::vector<std::string>{});
    EXPECT_TRUE(link_->snapshot_phone_link_store().uploads.empty());
    EXPECT_TRUE(jobs().empty());
  }
  tovrinax::testing::FailingFolderSync failing(state_->inbox_dir);
  // Makes sure the folder's sync really fails on this system; without that the rest would pass
  // without having tested anything.
  ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(state_->inbox_dir));
  auto first = upload(headers());
  // The file is complete under its final name at this point. Reporting an error would make the
  // phone send again what has already arrived.
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string meeting_id = body_of(first)["meeting_id"];
  EXPECT_EQ(inbox(), std::vector<std::string>{meeting_id + ".m4a"});
  std::ifstream received(state_->inbox_dir / (meeting_id + ".m4a"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(received), {}), audio_);
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);
  EXPECT_EQ(jobs().size(), 1u);

  EXPECT_EQ(answer(upload(headers())), std::make_pair(200, Json{{"meeting_id", meeting_id}}));
  EXPECT_EQ(inbox(), std::vector<std::string>{meeting_id + ".m4a"});
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);
  EXPECT_EQ(jobs().size(), 1u);
}

// A removed phone takes its records with it; paired again, it no longer knows which recordings
// arrived and sends them again. The recording still comes to the meeting it made, once its bytes
// are the ones its digest names; a meeting deleted for good is made again, as for a phone that
// kept its records; another phone's recording is its own, even with the same bytes and id.
TEST_F(PhoneUploads, a_phone_paired_again_is_told_of_the_meeting_its_recording_made) {
  auto first = upload(headers());
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string meeting_id = body_of(first)["meeting_id"];
  // Plays the end of a successful import without running one: the queue is emptied, the meeting is
  // created under the promised id, and the phone link is told, which removes the file and marks
  // the record.
  auto imported = [&] {
    batch_import::batch_queue(*app_).cancel_all();
    batch_import::batch_queue(*app_).clear_finished();
    sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('" + meeting_id +
        "', 'Budget call', '2026-03-01T10:00:00Z', 'u')");
    batch_import::remove_phone_inbox_file(*app_, (state_->inbox_dir / (meeting_id + ".m4a")).string(), true);
  };
  // Removing the phone has to drop its imported records, which is checked before it is paired anew
  // with the same id and key. The same fields therefore work again, but the store no longer knows
  // the recording.
  auto pair_again = [&] {
    ASSERT_TRUE(link_->remove_paired_device(device_a));
    for (const auto& kept : link_->snapshot_phone_link_store().uploads) ASSERT_NE(kept.device_id, device_a);
    pair_device(device_a, "key-a");
  };
  imported();
  pair_again();

  std::vector<std::string> damaged = pieces();
  // One flipped bit in the second piece: the length still fits, the digest does not.
  damaged[1][0] ^= 1;
  FakeBody damaged_body(damaged);
  // The meeting exists already, but it is not attached to the phone on the word of a digest alone;
  // the bytes have to match it first.
  EXPECT_EQ(answer(upload(headers(), damaged_body)), refusal(400, "hash"));
  EXPECT_TRUE(link_->snapshot_phone_link_store().uploads.empty());

  FakeBody again_body(pieces());
  // No record is left to look the id up in, so it is worked out again from what the request
  // carries and leads to the existing meeting.
  EXPECT_EQ(answer(upload(headers(), again_body)), std::make_pair(200, Json{{"meeting_id", meeting_id}}));
  EXPECT_TRUE(again_body.read_to_end());
  // The bytes were read for the check and then dropped: no file, no job, just a new record that is
  // marked as imported from the start.
  EXPECT_EQ(inbox(), std::vector<std::string>{});
  EXPECT_TRUE(jobs().empty());
  auto uploads = link_->snapshot_phone_link_store().uploads;
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(std::make_tuple(uploads[0].device_id, uploads[0].meeting_id, uploads[0].imported),
            std::make_tuple(std::string(device_a), meeting_id, true));
  // The new record gives the phone access again, since a phone without see_all lists the meetings
  // of its own recordings.
  const Json listed = body_of(get("/v1/meetings"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::make_pair(listed[0]["id"], listed[0]["status"]), std::make_pair(Json(meeting_id), Json("ready")));
  // Told again, and still nothing new.
  EXPECT_EQ(answer(upload(headers())), std::make_pair(200, Json{{"meeting_id", meeting_id}}));
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);

  pair_device(device_b, "key-b");
  auto other = upload(with(headers(), "authorization", "Bearer phone-0002.key-b"));
  ASSERT_EQ(other.status, 201) << other.body;
  // Recording id and bytes are the same, so the phone's own id must be part of what the meeting id
  // is made from. Otherwise one phone could reach another one's meeting.
  EXPECT_NE(body_of(other)["meeting_id"], meeting_id);
  batch_import::batch_queue(*app_).cancel_all();
  batch_import::batch_queue(*app_).clear_finished();

  // Deleted for good and not moved to the trash. With neither a meeting nor a record left, the
  // upload is taken in as new and still gets the same id.
  sql("DELETE FROM meetings WHERE id = '" + meeting_id + "'");
  pair_again();
  EXPECT_EQ(answer(upload(headers())), std::make_pair(201, Json{{"meeting_id", meeting_id}}));
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].source_id, meeting_id);
}

TEST_F(PhoneUploads, a_phone_removed_while_its_recording_arrives_is_refused_and_the_file_goes) {
  FakeBody body(pieces());
  body.before_piece = [&](std::size_t piece) {
    // The phone is removed after its first 1000 bytes were taken. Its key was valid when the
    // request began, so the service has to look again before it stores the record.
    if (piece == 1) {
      ASSERT_TRUE(link_->remove_paired_device(device_a));
    }
  };
  EXPECT_EQ(answer(upload(headers(), body)), refusal(401, "unauthorized"));
  EXPECT_EQ(inbox(), std::vector<std::string>{});
  EXPECT_TRUE(link_->snapshot_phone_link_store().uploads.empty());
  EXPECT_TRUE(jobs().empty());
}

// Traces the tags a phone may send to the ones the engine is given. Case, outer blanks and an
// underscore do not matter. A region is dropped ("en-US" gives "en") except for "zh-tw", and a
// language the engine does not take gives none, as does "auto".
TEST(PhoneRecordingLanguage, keeps_what_the_engine_hears) {
  const std::optional<std::string> sherpa = "sherpa", sensevoice = "sensevoice-int8";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},     {"  auto ", std::nullopt}, {"autodetect", std::nullopt}, {"zh-tw", "zh-TW"},
      {"ZH-TW", "zh-TW"},     {"en-US", "en"},           {"ja_JP", "ja"},             {"e", std::nullopt},
      {"fr-FR", std::nullopt}, {"zh-Hant-TW", "zh"},
  };
  for (const auto& [language, expected] : cases)
    EXPECT_EQ(choose_phone_recording_language(sherpa, sensevoice, language), expected) << language;
}

// --- meetings for phones ---

class PhoneMeetings : public PhoneLinkService {
 protected:
  // Sets up meetings in each state a phone can meet and ties some of them to phone-0001. The
  // second phone is paired without any recording, so whatever it sees comes from see_all.
  PhoneMeetings() {
    pair_device(device_b, "key-b");
    // m-ready is finished, m-summing still waits for its summary, m-other belongs to no phone and
    // m-trash is deleted. The lines of m-ready hold the edge cases: a missing end, an empty
    // speaker, a name of blanks, and one line without any times that is inserted last.
    sql(R"(
      DELETE FROM meetings;
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('m-ready', 'Ready', '2026-03-05T10:00:00Z', '2026-03-06T10:00:00Z'),
        ('m-summing', 'Summing', '2026-03-04T10:00:00Z', 'u'),
        ('m-other', 'Other', '2026-03-03T10:00:00Z', 'u');
      INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES
        ('m-trash', 'Trash', '2026-03-02T10:00:00Z', 'u', '2026-03-07T10:00:00Z');
      INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES
        ('m-ready', 'COMPLETED', 'c', 'u', '{"markdown":"We agreed to ship."}'),
        ('m-summing', 'processing', 'c', 'u', NULL);
      INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES
        ('m-ready', 'SPEAKER_00', ' Ana '), ('m-ready', 'SPEAKER_01', '  ');
      INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) VALUES
        ('t1', 'm-ready', 'Hello', '00:00', 0.5, 2.25, 'SPEAKER_00'),
        ('t2', 'm-ready', 'Hi', '00:02', 2.5, NULL, 'SPEAKER_01'),
        ('t3', 'm-ready', 'Noise', '00:04', 4.0, 61.6, ''),
        ('t0', 'm-ready', 'Before', '', NULL, NULL, NULL);
    )");
    // The record's own title and its length of 7 seconds differ from the meeting's, so a test can
    // tell which of the two was shown.
    auto own = [](std::string meeting, std::string started, bool imported) {
      return PhoneUpload{device_a, "rec-" + meeting, std::string(64, 'a'), meeting, "Phone " + meeting, started, "", 7, imported};
    };
    // "x" is no time: once a meeting exists, its own start has to be used and not the one in the
    // record.
    add_upload(own("m-ready", "x", true));
    add_upload(own("m-summing", "x", true));
    add_upload(own("m-trash", "x", true));
    // Has no meeting, but a job in the queue below, so it counts as processing.
    add_upload(own("m-queued", "2026-03-04T10:00:00+00:00", false));
    // Has neither a meeting nor a job and was not imported, which makes it a failed recording.
    add_upload(own("m-failed", "2026-03-10T10:00:00+00:00", false));
    // Was imported, but its meeting no longer exists: it was deleted on the computer and is not
    // shown to the phone as a failure.
    add_upload(own("m-gone", "2026-03-11T10:00:00+00:00", true));
    batch_import::BatchRequestFile file{"/inbox/m-queued.m4a", "Phone m-queued", "2026-03-04T10:00:00+00:00", "m-queued"};
    // The job's last field is the meeting id, by which the listing recognises that m-queued is
    // still waiting.
    batch_import::batch_queue(*app_).enqueue({file}, BatchOptions{});
  }
  std::vector<std::pair<std::string, std::string>> listed(const std::string& key) {
    auto response = get("/v1/meetings", key);
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : body_of(response)) items.emplace_back(item["id"], item["status"]);
    return items;
  }
};

TEST_F(PhoneMeetings, a_phone_lists_its_own_meetings_and_recordings_with_their_state) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  // Newest start first, with meetings and recordings without one in a single list. m-summing and
  // m-queued start at the same moment, and the meeting comes first. m-trash and m-gone are left
  // out.
  EXPECT_EQ(listed("phone-0001.key-a"), (Items{{"m-failed", "failed"}, {"m-ready", "ready"},
                                               {"m-summing", "processing"}, {"m-queued", "processing"}}));
  EXPECT_EQ(listed("phone-0002.key-b"), Items{});
  const Json first = body_of(get("/v1/meetings"))[1];
  // The last line ends at 61.6 seconds, which rounds to 62; the 7 seconds in the record are not
  // used. The whole object is compared, so a ready meeting carries no failure field.
  EXPECT_EQ(first, (Json{{"id", "m-ready"}, {"title", "Ready"}, {"started_at", "2026-03-05T10:00:00+00:00"},
                         {"duration_seconds", 62}, {"status", "ready"}}));

  ASSERT_TRUE(link_->set_device_see_all(device_b, true));
  // Seeing all covers meetings and not other phones' recordings: m-queued and m-failed stay with
  // phone-0001. m-other counts as ready without ever having had a summary.
  EXPECT_EQ(listed("phone-0002.key-b"), (Items{{"m-ready", "ready"}, {"m-summing", "processing"}, {"m-other", "ready"}}));
}

// A two-hour recording whose lines stop after a minute is two hours long on the phone, as in the
// library: the recorded audio's length counts, the last line's end only without one.
TEST_F(PhoneMeetings, a_meeting_is_as_long_as_its_recorded_audio) {
  testing::TempDir folder;
  // The recorded length lies beside the audio in the meeting's folder and is far longer than the
  // lines, which end at 61.6 seconds.
  std::ofstream(folder.path() / "metadata.json") << R"({"status": "completed", "duration_seconds": 7200.4})";
  sql(fmt::format("UPDATE meetings SET folder_path = '{}' WHERE id = 'm-ready'", folder.path().string()));
  auto length_of = [&](const std::string& id) -> Json {
    for (const auto& item : body_of(get("/v1/meetings")))
      if (item["id"] == id) return item["duration_seconds"];
    // A text that no length can equal, so a meeting missing from the list fails differently from
    // one with a wrong length.
    return Json("not listed");
  };
  // 7200.4 is rounded to the nearest whole second, not up.
  EXPECT_EQ(length_of("m-ready"), 7200);
  std::filesystem::remove(folder.path() / "metadata.json");
  EXPECT_EQ(length_of("m-ready"), 62) << "without a recorded length, up to the last line's end";
}

// A recording whose import ended without a meeting is listed as failed with the reason, kept across
// a restart of the program; one failed before reasons were kept says what the phone can do.
TEST_F(PhoneMeetings, a_failed_recording_tells_the_phone_why) {
  std::filesystem::create_directories(state_->inbox_dir);
  // The file of the failed recording is there, but without a job it is still listed as failed.
  std::ofstream(state_->inbox_dir / "m-failed.m4a") << "x";
  const std::string why = "This file holds only 0.002 s of sound, too little to make a meeting of.";
  auto failure_of = [&](const std::string& id) -> Json {
    for (const auto& item : body_of(get("/v1/meetings", "phone-0001.key-a")))
      if (item["id"] == id) return item.value("failure", Json());
    return Json("not listed");
  };
  // No reason is stored yet, so the general text is filled in when the list is made.
  EXPECT_EQ(failure_of("m-failed"), app_text(*app_, "phone.importFailed"));
  EXPECT_EQ(failure_of("m-ready"), Json()) << "only a failed recording carries a reason";
  // The flag says that the import made no meeting; the reason goes into the record.
  batch_import::remove_phone_inbox_file(*app_, (state_->inbox_dir / "m-failed.m4a").string(), false, why);
  EXPECT_EQ(failure_of("m-failed"), why);
  // Read from the file and not from memory, as after a restart. Index 4 is m-failed, the fifth
  // record the fixture adds.
  EXPECT_EQ(load_phone_link_store(state_->store_path, {}).uploads[4].failure, why);
  // The import's failures travel with the code of their kind in front, which is no text for the
  // phone's user.
  const std::string coded = "notAudio|This file holds no audio Mirola can read.";
  batch_import::remove_phone_inbox_file(*app_, (state_->inbox_dir / "m-failed.m4a").string(), false, coded);
  // The part up to the first bar is cut off before the phone gets the text.
  EXPECT_EQ(failure_of("m-failed"), "This file holds no audio Mirola can read.");
}

TEST_F(PhoneMeetings, a_meeting_reads_with_its_speakers_and_summary_and_others_stay_hidden) {
  auto detail = get("/v1/meetings/m-ready");
  ASSERT_EQ(detail.status, 200) << detail.body;
  const Json read = body_of(detail);
  EXPECT_EQ(read["title"], "Ready");
  EXPECT_EQ(read["started_at"], "2026-03-05T10:00:00+00:00");
  EXPECT_EQ(read["updated_at"], "2026-03-06T10:00:00+00:00");
  EXPECT_EQ(read["summary_markdown"], "We agreed to ship.");
  // In order of their start, whatever order they were inserted in. A line without times starts and
  // ends at 0 and so comes first; one without an end ends where it starts. " Ana " is trimmed, a
  // blank name falls back to a number one above the key's (SPEAKER_01 gives "Speaker 2"), and an
  // empty speaker gives null.
  EXPECT_EQ(read["segments"], (Json::array({
                                  {{"start", 0.0}, {"end", 0.0}, {"speaker", nullptr}, {"text", "Before"}},
                                  {{"start", 0.5}, {"end", 2.25}, {"speaker", "Ana"}, {"text", "Hello"}},
                                  {{"start", 2.5}, {"end", 2.5}, {"speaker", "Speaker 2"}, {"text", "Hi"}},
                                  {{"start", 4.0}, {"end", 61.6}, {"speaker", nullptr}, {"text", "Noise"}},
                              })));

  // The summary is still being made; the phone gets an empty text and no error.
  EXPECT_EQ(body_of(get("/v1/meetings/m-summing"))["summary_markdown"], "");
  const Json waiting = body_of(get("/v1/meetings/m-queued"));
  // There is no meeting yet, so everything comes from the upload record, and the start time also
  // serves as the time of the last change.
  EXPECT_EQ(waiting, (Json{{"id", "m-queued"}, {"title", "Phone m-queued"}, {"started_at", "2026-03-04T10:00:00+00:00"},
                           {"summary_markdown", ""}, {"segments", Json::array()},
                           {"updated_at", "2026-03-04T10:00:00+00:00"}}));
  // Another's meeting, one in the trash, one deleted for good, malformed ids and an unknown one
  // all get the same answer, so the phone cannot tell a hidden meeting from one that does not
  // exist.
  for (const std::string& hidden :
       std::vector<std::string>{"m-other", "m-trash", "m-gone", "m.ready", std::string(129, 'm'), "nothing"})
    EXPECT_EQ(answer(get("/v1/meetings/" + hidden)), refusal(404, "notFound")) << hidden;
  EXPECT_EQ(answer(get("/v1/meetings/m-ready", "phone-0002.key-b")), refusal(404, "notFound"));
  ASSERT_TRUE(link_->set_device_see_all(device_b, true));
  EXPECT_EQ(get("/v1/meetings/m-other", "phone-0002.key-b").status, 200);
}

// Two people talking at once start at the same moment: their lines keep the order they were saved
// in, as the meeting page shows them, whatever their speakers' keys.
TEST_F(PhoneMeetings, lines_that_start_together_keep_the_order_they_were_saved_in) {
  // Starts at 2.5 like "Hi" and is saved after it. Its speaker key sorts before the other's, so
  // ordering by speaker would put it first.
  sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
      "VALUES ('t4', 'm-ready', 'At once', '00:02', 2.5, 3.0, 'SPEAKER_00')");
  const Json read = body_of(get("/v1/meetings/m-ready"));
  std::vector<std::string> texts;
  for (const auto& segment : read["segments"]) texts.push_back(segment["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Before", "Hello", "Hi", "At once", "Noise"}));
}

// --- the receiving folder at start-up ---

TEST_F(PhoneLinkService, the_start_up_sweep_brings_every_waiting_file_to_an_end) {
  // In the trash, which still counts as an import that reached its end.
  sql("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
      "('m-done', 'Done', '2026-03-01T10:00:00Z', 'u', '2026-03-02T10:00:00Z')");
  auto upload = [](std::string meeting, bool imported) {
    return PhoneUpload{device_a, "rec-" + meeting, std::string(64, 'a'), meeting, "Title " + meeting, "2026-03-01T10:00:00+00:00",
                       " auto", 3, imported};
  };
  // Each record stands for one fate: waiting for its import, already a meeting, marked as
  // imported, already queued, and two whose files do not end in ".m4a" exactly.
  for (auto [meeting, imported] : {std::pair{"m-wait", false}, {"m-done", false}, {"m-old", true}, {"m-queued", false},
                                   {"m-upper", false}, {"m-wav", false}})
    add_upload(upload(meeting, imported));
  // A folder named like a recording, which the sweep must leave alone.
  std::filesystem::create_directories(state_->inbox_dir / "folder.m4a");
  for (std::string name : {"m-wait.m4a", "m-done.m4a", "m-old.m4a", "m-queued.m4a", "m-upper.M4A", "m-wav.wav",
                           "m-wait.m4a.part", "stranger.m4a", ".m4a"})
    std::ofstream(state_->inbox_dir / name) << "x";
  // The job has another path but the same meeting id. That id decides, so the sweep must not queue
  // m-queued a second time.
  batch_import::BatchRequestFile held{"/elsewhere/m-queued.m4a", "t", "r", "m-queued"};
  batch_import::batch_queue(*app_).enqueue({held}, BatchOptions{});
  // Set before the sweep, because the option is read when the job is made.
  ASSERT_TRUE(link_->change_store(*state_, [](PhoneLinkStore& store) { store.auto_summary = false; }));

  link_->sweep_phone_inbox();
  // Kept are the folder and the two files that still have an import ahead of them. Gone are those
  // whose import is over, those with another ending, the partial file, the one without a record
  // and the one without an id.
  EXPECT_EQ(inbox(), (std::vector<std::string>{"folder.m4a", "m-queued.m4a", "m-wait.m4a"}));
  const auto store = link_->snapshot_phone_link_store();
  auto imported = [&](const std::string& meeting) {
    return std::find_if(store.uploads.begin(), store.uploads.end(), [&](const auto& u) { return u.meeting_id == meeting; })->imported;
  };
  // The record lagged behind the database; the sweep corrects it along with removing the file.
  EXPECT_TRUE(imported("m-done"));
  EXPECT_FALSE(imported("m-wait"));
  auto queued = jobs();
  // The job that was held before and the new one for m-wait.
  ASSERT_EQ(queued.size(), 2u);
  auto job = std::find_if(queued.begin(), queued.end(), [](const auto& j) { return j.source_id == "m-wait"; });
  ASSERT_NE(job, queued.end());
  EXPECT_EQ(job->path, (state_->inbox_dir / "m-wait.m4a").string());
  EXPECT_EQ(job->title, "Title m-wait");
  EXPECT_EQ(job->recorded_at, "2026-03-01T10:00:00+00:00");
  // " auto" in the record means no chosen language, so the engine is left to find it.
  EXPECT_EQ(job->options->language, std::nullopt);
  EXPECT_EQ(job->options->summarize, false);
}

// The batch import reaches the phone link through the App it was registered in.
TEST_F(PhoneLinkService, a_finished_import_removes_only_files_of_the_receiving_folder) {
  add_upload(PhoneUpload{device_a, "rec-1", std::string(64, 'a'), "m-1", "t", "s", "", 0, false});
  std::filesystem::create_directories(state_->inbox_dir);
  testing::TempDir elsewhere;
  // Both files have the same name, which also matches the record, so nothing but the folder tells
  // them apart.
  for (const auto& path : {state_->inbox_dir / "m-1.m4a", elsewhere / "m-1.m4a"}) std::ofstream(path) << "x";

  // The call reports success, yet outside the receiving folder neither the file nor the record is
  // touched and nothing is announced. This keeps an import of the user's own file from deleting
  // it.
  batch_import::remove_phone_inbox_file(*app_, (elsewhere / "m-1.m4a").string(), true);
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "m-1.m4a"));
  EXPECT_FALSE(link_->snapshot_phone_link_store().uploads[0].imported);
  EXPECT_EQ(count("phone-link-changed"), 0u);

  batch_import::remove_phone_inbox_file(*app_, (state_->inbox_dir / "m-1.m4a").string(), true);
  EXPECT_EQ(inbox(), std::vector<std::string>{});
  EXPECT_TRUE(link_->snapshot_phone_link_store().uploads[0].imported);
  // The mark must reach the file too, or the next start would still take the recording for one
  // that waits.
  EXPECT_TRUE(load_phone_link_store(state_->store_path, {}).uploads[0].imported);
  EXPECT_EQ(count("phone-link-changed"), 1u);
}

// --- the settings commands ---

// Switching on binds every IPv4 interface, so the running server, its port and a busy port are
// shown by the program-level test in its own network namespace; so is the status record, which
// probes this computer's addresses. Here the way off.
TEST_F(PhoneLinkService, switching_off_closes_pairing_and_ends_every_waiting_question) {
  state_->pairing.open(platform::ElapsedClock::now());
  // Returns the question together with what is needed to wait for its outcome.
  auto waiting = link_->pending().add("Pixel");
  ASSERT_TRUE(link_->switch_phone_link(false));
  EXPECT_FALSE(state_->pairing.is_open(platform::ElapsedClock::now()));
  // The deadline lies five seconds ahead, so "abandoned" comes from the switch and not from time
  // running out.
  EXPECT_EQ(link_->pending().wait(waiting.first.id, waiting.second, std::chrono::steady_clock::now() + 5s),
            PairingVerdict::abandoned);
  EXPECT_FALSE(link_->pending().any());
  const auto slot = link_->slot();
  // Switched off on purpose is not an error, so none is shown.
  EXPECT_EQ(std::make_pair(slot.running, slot.error), std::make_pair(false, std::optional<std::string>()));
  EXPECT_EQ(count("phone-link-changed"), 1u);
  EXPECT_FALSE(load_phone_link_store(state_->store_path, {}).enabled);
  EXPECT_EQ(log_.count("INFO", "app_lib::phone_link", "phone link: stopped"), 0u);  // nothing ran
  EXPECT_EQ(call("phone_link_test").error(), "off");
  EXPECT_EQ(call("phone_link_new_code").error(), "off");
}

// Another program holds the stored port: the start says so to its caller, while the switch still
// answers the status that shows why the link does not run.
TEST_F(PhoneLinkService, a_start_that_fails_says_so_and_the_switch_shows_its_code) {
  // Port 0 lets the system pick a free one, so the test does not depend on a fixed port being
  // free. The socket stays open to keep that port taken.
  auto held = bind_phone_listener(0);
  ASSERT_TRUE(held) << held.error();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Asks which port the system picked; it comes in network byte order and is converted below.
  ASSERT_EQ(getsockname(*held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  ASSERT_TRUE(link_->change_store(*state_, [&](PhoneLinkStore& store) { store.port = port; }));

  // Called directly, the start returns its failure, and the same code is kept for the status.
  auto started = link_->start_phone_link_server();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "portBusy");
  EXPECT_EQ(link_->slot().error, std::optional<std::string>("portBusy"));
  EXPECT_FALSE(link_->slot().running);

  // Through the command the call itself succeeds: the user's choice is stored, and the failed
  // start appears as "enabled but not running".
  auto status = call("phone_link_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(std::make_tuple((*status)["enabled"], (*status)["running"], (*status)["error"], (*status)["port"]),
            std::make_tuple(Json(true), Json(false), Json("portBusy"), Json(port)));
  // One announcement and one log line in total, although the start failed twice.
  EXPECT_EQ(count("phone-link-changed"), 1u);
  EXPECT_TRUE(load_phone_link_store(state_->store_path, {}).enabled);
  EXPECT_EQ(log_.count("WARN", "app_lib::phone_link", "phone link: switched on but not started: portBusy"), 1u);
  ::close(*held);
}

// A connection the server closed itself stays behind in the system's TIME_WAIT for a minute after
// the server ends: a restart of the program, or the switch turned off and on, in that minute still
// binds the stored port instead of reporting it taken by another program.
TEST_F(PhoneLinkService, the_stored_port_is_bound_again_right_after_a_connection_the_server_closed) {
  auto status = call("phone_link_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ((*status)["running"], Json(true));
  // The port the server was given, which the second start has to get again.
  const std::uint16_t port = (*status)["port"].get<std::uint16_t>();

  // A loopback peer is no phone: the server hangs up on it first, which leaves its side waiting.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A server that no longer hangs up first fails the test at the wait, rather than holding it.
  const auto limit = tovrinax::testing::scaled(std::chrono::seconds(30)).count();
  // The limit is in milliseconds and is split for the system call: 30500 would become 30 seconds
  // and 500000 microseconds.
  const timeval wait{.tv_sec = limit / 1000, .tv_usec = limit % 1000 * 1000};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  char byte = 0;
  // Zero means that the peer closed in an orderly way; a timeout would return -1 and fail here.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the server's end of the connection
  ::close(fd);

  ASSERT_TRUE(call("phone_link_set_enabled", {{"enabled", false}}));
  auto again = call("phone_link_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(again) << again.error();
  // The same port and no error: the restart neither moved to another port nor took the old
  // connection for a foreign program.
  EXPECT_EQ(std::make_tuple((*again)["running"], (*again)["error"], (*again)["port"]),
            std::make_tuple(Json(true), Json(nullptr), Json(port)));
}

TEST_F(PhoneLinkService, summary_options_are_written_only_when_they_change) {
  auto set = [&](bool automatic, Json language) {
    auto done = call("phone_link_set_summary_options", {{"autoSummary", automatic}, {"summaryLanguage", language}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, nullptr);
  };
  set(true, "en");
  EXPECT_EQ(load_phone_link_store(state_->store_path, {}).summary_language, "en");
  // With the file gone, any write would create it again, so its absence after the second identical
  // call proves that nothing was written.
  std::filesystem::remove(state_->store_path);
  set(true, "en");
  EXPECT_FALSE(std::filesystem::exists(state_->store_path));
  set(true, nullptr);
  // Null takes the stored language away and counts as a change, so the file is back.
  EXPECT_EQ(load_phone_link_store(state_->store_path, {}).summary_language, std::nullopt);
  EXPECT_EQ(load_phone_link_store(state_->store_path, {}).auto_summary, true);
}

TEST_F(PhoneLinkService, removing_a_phone_takes_its_recordings_records_and_its_key) {
  pair_device(device_b, "key-b");
  // Both records have the same digest and differ in their phone, so the removal has to go by the
  // device id.
  add_upload(PhoneUpload{device_a, "rec-1", std::string(64, 'a'), "m-1", "t", "s", "", 0, true});
  add_upload(PhoneUpload{device_b, "rec-2", std::string(64, 'a'), "m-2", "t", "s", "", 0, true});
  ASSERT_TRUE(link_->remove_paired_device(device_a));
  EXPECT_EQ(link_->snapshot_phone_link_store().devices.size(), 1u);
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads.size(), 1u);
  EXPECT_EQ(link_->snapshot_phone_link_store().uploads[0].device_id, device_b);
  EXPECT_EQ(answer(get("/v1/hello")), refusal(401, "unauthorized"));
  std::filesystem::remove(state_->store_path);
  // No phone has this id, yet the call succeeds and leaves the store otherwise unchanged.
  EXPECT_TRUE(link_->set_device_see_all("nobody-here", true));
  EXPECT_TRUE(std::filesystem::exists(state_->store_path));  // saved in any case
}

// The phone was told its recording arrived, and may have deleted its own copy: removing the phone
// before the import has run must not lose the recording, also when the program is closed first.
TEST_F(PhoneLinkService, removing_a_phone_keeps_the_recordings_still_waiting_for_their_import) {
  // Three records of the same phone in different states: waiting with its file in place, imported,
  // and failed with a reason. The first is the one that must outlive the phone.
  add_upload(PhoneUpload{device_a, "rec-1", std::string(64, 'a'), "m-wait", "Visita", "2026-03-01T10:00:00+00:00", "pt-BR", 9, false});
  add_upload(PhoneUpload{device_a, "rec-2", std::string(64, 'b'), "m-done", "t", "s", "", 0, true});
  add_upload(PhoneUpload{device_a, "rec-3", std::string(64, 'c'), "m-failed", "t", "s", "", 0, false, "no speech"});
  std::filesystem::create_directories(state_->inbox_dir);
  std::ofstream(state_->inbox_dir / "m-wait.m4a") << "x";
  ASSERT_TRUE(link_->remove_paired_device(device_a));
  EXPECT_TRUE(link_->snapshot_phone_link_store().devices.empty());
  // Keeping a record does not keep the access: the key is refused at once.
  EXPECT_EQ(answer(get("/v1/hello")), refusal(401, "unauthorized"));

  // The next start finds the file and its record and queues it, as for a phone still paired.
  link_->sweep_phone_inbox();
  EXPECT_EQ(inbox(), std::vector<std::string>{"m-wait.m4a"});
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::make_tuple(queued[0].source_id, queued[0].title, queued[0].recorded_at),
            std::make_tuple(std::string("m-wait"), std::string("Visita"), std::string("2026-03-01T10:00:00+00:00")));
  // Read from the saved file each time, since that is what a restarted program would see.
  auto meetings = [&] {
    std::vector<std::string> ids;
    for (const auto& upload : load_phone_link_store(state_->store_path, {}).uploads) ids.push_back(upload.meeting_id);
    return ids;
  };
  // The imported and the failed recording have gone with the phone; the waiting one keeps the
  // title, start and language its import needs.
  EXPECT_EQ(meetings(), std::vector<std::string>{"m-wait"});

  // Once imported, nothing of the removed phone stays behind.
  batch_import::remove_phone_inbox_file(*app_, (state_->inbox_dir / "m-wait.m4a").string(), true);
  EXPECT_EQ(inbox(), std::vector<std::string>{});
  // With the phone gone, the record is dropped at the end of the import; for a phone still paired
  // it would be kept and marked as imported.
  EXPECT_EQ(meetings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrinax::phone_link
