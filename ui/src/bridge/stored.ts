// A change to a settings record that the back end stores whole. Another page, window or command may
// have stored the record since this page read it, so the change is made to the record as it is
// stored now, read again just before the write; the changes of one page go one after another, so
// that a quick second change starts from the first one's record.

// Through the module pages import, so that tests that stand in for the bridge stand in here too.
import { invoke } from './index';
import { Command, type CopilotSettings, type LlmOptions, type NotificationSettings, type TranslatorSettings } from './names';

const queues = new Map<string, Promise<unknown>>();

/**
 * Reads the record with `read`, stores `change(record)` with `write` and answers what `write`
 * answers. A failed read writes nothing (a record not read is never written back); the failure of
 * either call is the answer's. `record` names the record: changes with the same name wait for one
 * another.
 */
export function changeStored<R, A>(record: string, read: () => Promise<R>, write: (next: R) => Promise<A>, change: (stored: R) => R): Promise<A> {
  const before = queues.get(record) ?? Promise.resolve();
  const run = before.catch(() => undefined).then(async () => write(change(await read())));
  const tail = run.catch(() => undefined);
  queues.set(record, tail);
  void tail.then(() => {
    if (queues.get(record) === tail) queues.delete(record);
  });
  return run;
}

/**
 * Stores one switch of the model options (the thinking switches, glossary correction) into the
 * record as stored now and answers the record then stored. The settings page and the project
 * glossary panel both change it.
 */
export const changeLlmOption = (field: LlmOptionSwitch, on: boolean): Promise<Partial<LlmOptions>> =>
  changeStored(
    'llm-options',
    async (): Promise<Partial<LlmOptions>> => (await invoke(Command.llm_options_get)) ?? {},
    async (next) => (await invoke(Command.llm_options_set, { options: next })) ?? next,
    (stored) => ({ ...stored, [field]: on }),
  );

/** The model options that are switches. */
export type LlmOptionSwitch = { [K in keyof LlmOptions]: LlmOptions[K] extends boolean ? K : never }[keyof LlmOptions];

/**
 * Stores `change` into the translator's settings as stored now and answers the record then stored.
 * The settings tab, the caption window, the live panel and the overload warning all change it, and
 * the back end keeps the caption window's place in it.
 */
export const changeTranslatorSettings = (change: (stored: TranslatorSettings) => TranslatorSettings): Promise<TranslatorSettings> =>
  changeStored(
    'translator-settings',
    () => invoke(Command.translator_get_settings),
    async (next) => (await invoke(Command.translator_set_settings, { settings: next })) ?? next,
    change,
  );

/**
 * Stores `change` into the live assistant's settings as stored now and answers the record then
 * stored. The settings tab and the live panel both change it.
 */
export const changeCopilotSettings = (change: (stored: CopilotSettings) => CopilotSettings): Promise<CopilotSettings> =>
  changeStored(
    'copilot-settings',
    () => invoke(Command.copilot_get_settings),
    async (next) => (await invoke(Command.copilot_set_settings, { settings: next })) ?? next,
    change,
  );

/**
 * Stores `change` into the notification settings as stored now and answers the record then stored.
 * The settings tab changes it; the consent and the do-not-disturb switch kept in it are changed by
 * their own commands, from any window or program, and by the back end at start.
 */
export const changeNotificationSettings = (change: (stored: NotificationSettings) => NotificationSettings): Promise<NotificationSettings> =>
  changeStored(
    'notification-settings',
    () => invoke(Command.get_notification_settings),
    async (next) => {
      await invoke(Command.set_notification_settings, { settings: next });
      return next;
    },
    change,
  );
