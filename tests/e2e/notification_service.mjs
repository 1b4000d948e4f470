// The notification service stand-in (tests/notification_stand_in) on a private session bus of its
// own, for a test. It records every Notify call; `calls()` reads them back.
//
//   const notices = await startNotificationService(t);
//   const app = await startApp(t, { env: notices.env });   // DBUS_SESSION_BUS_ADDRESS
//   await waitUntil(() => notices.calls().length === 1, 10_000, 'one notification');

import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startOnPrivateBus } from './private_bus.mjs';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../notification_stand_in/notification_service.py');

/** `capabilities`: what the service says it reads, ['body'] unless the test names others (['body', 'body-markup']). */
export async function startNotificationService(t, { capabilities = ['body'] } = {}) {
  const calls = (folder) => path.join(folder, 'calls.jsonl');
  const { folder, address } = await startOnPrivateBus(t, {
    script: SCRIPT, args: (at) => [calls(at), capabilities.join(',')], name: 'the notification service', folderName: 'notices', timeoutMs: 15_000,
  });
  const file = calls(folder);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** The Notify calls so far: [{app_name, summary, body, shown}], `shown` the body as the desktop shows it. */
    calls: () =>
      existsSync(file)
        ? readFileSync(file, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [],
  };
}
