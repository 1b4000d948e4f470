// scripts/check-rooms reads process-wide state out of the C++ of app/: each case is a small tree's
// files and the list's lines, and what the script must refuse in them. The script runs from a copy
// inside the tree, which it then takes for the repository.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { tempFolder } from './harness.mjs';

const SCRIPT = fileURLToPath(new URL('../../scripts/check-rooms', import.meta.url));

// Each case's files go to app/core/ of one tree; `listed` are its lines of the list; `refused` is
// every "FILE: NAME" the script must refuse as new state, `stale` every listed line it must refuse
// as naming nothing.
const cases = [
  {
    name: 'a class\'s mutable static data members, nested classes\' too, and no other member',
    files: {
      'counter.hpp': `
#include <atomic>
#include <mutex>
#include <string>
namespace tovrinax::core {
struct Counter {
  static inline std::mutex lock;
  static int count;
  static constinit inline int started = 0;
  static thread_local int mine;
  static constexpr int limit = 3;
  static const int step = 1;
  static inline const std::string label = "counter";
  static_assert(limit > step);
  static int next(int by);
  static Counter make() {
    static int made = 0;
    return Counter{++made};
  }
 private:
  struct Inner {
    static inline std::atomic<int> depth{0};
    static std::string name() { return "inner"; }
  };
};
}  // namespace tovrinax::core
`,
      'counter.cpp': `
#include "core/counter.hpp"
namespace tovrinax::core {
int Counter::count = 0;
thread_local int tovrinax::core::Counter::mine = 0;
int Counter::next(int by) { return count += by; }
}  // namespace tovrinax::core
`,
    },
    refused: ['counter.hpp: Counter::lock', 'counter.hpp: Counter::count', 'counter.hpp: Counter::started',
      'counter.hpp: Counter::mine', 'counter.hpp: Counter::make::made', 'counter.hpp: Counter::Inner::depth'],
  },
  {
    name: 'a static member defined out of a class the reading did not see is named by its class',
    files: {
      'elsewhere.cpp': `
#include <map>
#include "core/unread.hpp"
namespace tovrinax::core {
std::map<int, int> Unread::entries;
std::map<int, int> ::tovrinax::core::Unread::Nested::more{};
const int Unread::size = 4;
}  // namespace tovrinax::core
`,
    },
    refused: ['elsewhere.cpp: Unread::entries', 'elsewhere.cpp: Unread::Nested::more'],
  },
  {
    name: 'a const object of a type with a mutable member is state; of another type it is not',
    files: {
      'memo.hpp': `
#include <map>
#include <mutex>
#include <string>
namespace tovrinax::core {
class Memo {
 public:
  int lookup(int key) const;
 private:
  mutable std::mutex mutex_;
  mutable std::map<int, int> seen_;
};
struct Plain {
  int value = 0;
};
struct Tables {
  static const Memo memo;
  static const Plain plain;
};
const Memo shared_memo{};
const Plain shared_plain{};
Memo const east_memo{};
inline int lookup(int key) {
  static const Memo local;
  static const std::string name = "memo";
  return local.lookup(key);
}
}  // namespace tovrinax::core
`,
    },
    refused: ['memo.hpp: Tables::memo', 'memo.hpp: shared_memo', 'memo.hpp: east_memo', 'memo.hpp: lookup::local'],
  },
  {
    name: 'a const smart pointer to an object that is not const is state; to a const object it is not',
    files: {
      'channel.hpp': `
#include <memory>
#include <string>
namespace tovrinax::core {
struct Channel {
  bool online = false;
};
using ChannelHandle = std::shared_ptr<Channel>;
using ReadOnlyHandle = std::shared_ptr<const Channel>;
const std::shared_ptr<Channel> shared_channel = std::make_shared<Channel>();
const std::unique_ptr<Channel> owned_channel = std::make_unique<Channel>();
std::shared_ptr<Channel> const east_channel{};
const std::shared_ptr<const Channel> read_only = std::make_shared<const Channel>();
const std::shared_ptr<Channel const> east_read_only{};
const ReadOnlyHandle aliased_read_only{};
inline const ChannelHandle& process_channel() {
  static const ChannelHandle channel = std::make_shared<Channel>();
  return channel;
}
inline bool online() {
  static const auto made = std::make_shared<Channel>();
  static const auto fixed = std::make_shared<const Channel>();
  static const std::unique_ptr<const std::string> name = std::make_unique<const std::string>("net");
  return made->online && fixed->online && !name->empty();
}
}  // namespace tovrinax::core
`,
    },
    refused: ['channel.hpp: shared_channel', 'channel.hpp: owned_channel', 'channel.hpp: east_channel',
      'channel.hpp: process_channel::channel', 'channel.hpp: online::made'],
  },
  {
    name: 'a constrained class template is read as a class, its specialisations too',
    files: {
      'limits.hpp': `
#include <concepts>
namespace tovrinax::core {
template <class T>
  requires std::integral<T> || std::same_as<T, bool>
struct Limits {
  static inline T seen{};
  static constexpr T zero{};
  static T read(const T& value) { return value; }
  struct Seen {
    static inline int times = 0;
  };
};
template <>
struct Limits<bool> {
  using type = bool;
  static bool read(bool value) { return value; }
};
template <>
struct Limits<char> : Limits<int> {};
}  // namespace tovrinax::core
`,
    },
    refused: ['limits.hpp: Limits::seen', 'limits.hpp: Limits::Seen::times'],
  },
  {
    name: 'a listed line whose variable is gone is refused; listed state passes',
    files: {
      'kept.cpp': `
#include <mutex>
namespace tovrinax::core {
namespace {
std::mutex kept_mutex;
struct Registry {
  static inline int instances = 0;
};
}  // namespace
}  // namespace tovrinax::core
`,
    },
    listed: ['core/kept.cpp: kept_mutex  # the reason', 'core/kept.cpp: Registry::instances',
      'core/kept.cpp: moved_away  # moved into the App', 'core/kept.cpp: Registry::renamed', 'core/gone.cpp: counter'],
    refused: [],
    stale: ['core/kept.cpp: moved_away', 'core/kept.cpp: Registry::renamed', 'core/gone.cpp: counter'],
  },
];

describe('check-rooms refuses process-wide state', () => {
  let refused;
  let stale;
  let output;
  before(() => {
    const tree = tempFolder('check-rooms');
    for (const folder of ['app/core', 'scripts', 'ui']) mkdirSync(path.join(tree, folder), { recursive: true });
    writeFileSync(path.join(tree, 'app', 'README.md'), 'Floors:\n\n    1  core\n');
    writeFileSync(path.join(tree, 'ui', 'README.md'), '');
    for (const c of cases) {
      for (const [name, text] of Object.entries(c.files)) writeFileSync(path.join(tree, 'app', 'core', name), text);
    }
    writeFileSync(path.join(tree, 'scripts', 'process-wide-state.txt'),
      `# the list\n${cases.flatMap((c) => c.listed ?? []).join('\n')}\n`);
    copyFileSync(SCRIPT, path.join(tree, 'scripts', 'check-rooms'));
    const run = spawnSync('python3', [path.join(tree, 'scripts', 'check-rooms')], { encoding: 'utf8' });
    rmSync(tree, { recursive: true, force: true });
    output = `${run.stdout}${run.stderr}`;
    assert.equal(run.status, 1, output);
    const lines = run.stdout.trim().split('\n');
    refused = lines.flatMap((line) => line.match(/^app\/core\/(\S+: \S+) is process-wide state;/)?.[1] ?? []);
    stale = lines.flatMap((line) => line.match(/^scripts\/process-wide-state\.txt:\d+: (\S+: \S+) names no .*; remove the line$/)?.[1] ?? []);
    assert.equal(refused.length + stale.length, lines.length, output);
  });

  for (const c of cases) {
    test(c.name, () => {
      const files = Object.keys(c.files);
      const mine = (entry) => files.includes(entry.split(':')[0]);
      assert.deepEqual(refused.filter(mine).sort(), [...c.refused].sort(), output);
      const listed = (c.listed ?? []).map((line) => line.split('#')[0].trim());
      assert.deepEqual(stale.filter((entry) => listed.includes(entry)).sort(), [...(c.stale ?? [])].sort(), output);
    });
  }
});
