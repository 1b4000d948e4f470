// Whether each kind of model work may "think" before it answers, and the glossary correction
// switch beside them: one record of model options, shown as read and written whole on every change
// into the record as stored then (the project glossary panel writes its switch too).
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { changeLlmOption, type LlmOptionSwitch } from '../bridge/stored';
import { useLanguage } from '../i18n';
import { toast } from '../components/toast';
import { Section, SwitchRow } from './controls';
import { Command, type LlmOptions as StoredLlmOptions } from '../bridge/names';
import { logFailure } from '../lib/failure';

export const LLM_OPTION_DEFAULTS: Record<LlmOptionSwitch, boolean> = {
  summaryAllowThinking: false,
  translationAllowThinking: false,
  qaAllowThinking: true,
  projectAllowThinking: true,
  liveNotesAllowThinking: false,
  liveRiskAllowThinking: false,
  liveLookupAllowThinking: false,
  liveFollowUpAllowThinking: false,
  liveActionsAllowThinking: false,
  liveQaAllowThinking: false,
  recipeAllowThinking: false,
  glossaryAllowThinking: false,
  glossaryAutoCorrect: true,
  classifyAllowThinking: false,
};

/** The options as stored, every switch at least at its default. */
export type LlmOptions = typeof LLM_OPTION_DEFAULTS & Partial<StoredLlmOptions>;
export type LlmSwitch = LlmOptionSwitch;

export interface LlmOptionsState {
  /** The options as read (over the defaults); the defaults alone until the read ends or when it failed. */
  options: LlmOptions;
  /** The read has ended. */
  ready: boolean;
  /** Shows the change at once and stores the whole record; on failure the previous one comes back and `failure` is shown. */
  change: (field: LlmSwitch, on: boolean, failure: string) => void;
}

export function useLlmOptions(): LlmOptionsState {
  const { t } = useLanguage();
  const [options, setOptions] = useState<LlmOptions>(LLM_OPTION_DEFAULTS);
  const [ready, setReady] = useState(false);
  const current = useRef(options);
  current.current = options;
  useEffect(() => {
    let live = true;
    invoke(Command.llm_options_get)
      .catch(logFailure(Command.llm_options_get, null))
      .then((answer) => live && setOptions({ ...LLM_OPTION_DEFAULTS, ...(answer ?? {}) }))
      .finally(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, []);
  const change = useCallback(
    (field: LlmSwitch, on: boolean, failure: string) => {
      const previous = current.current;
      const next = { ...previous, [field]: on };
      current.current = next;
      setOptions(next);
      changeLlmOption(field, on).then(
        (stored) => {
          if (current.current === next) setOptions({ ...LLM_OPTION_DEFAULTS, ...stored });
        },
        () => {
          // Only the latest change is undone: a later one stands.
          if (current.current === next) {
            current.current = previous;
            setOptions(previous);
          }
          toast.error(t(failure));
        },
      );
    },
    [t],
  );
  return { options, ready, change };
}

// The three groups of switches, each row its field, label and hint; the live and after-meeting
// groups mark a switch that is on.
const AFTER_MEETING: [LlmSwitch, string, string][] = [
  ['qaAllowThinking', 'summaryUi.x3', 'summaryUi.x4'],
  ['projectAllowThinking', 'summaryUi.x5', 'summaryUi.x6'],
];
const DURING: [LlmSwitch, string, string][] = [
  ['translationAllowThinking', 'summaryUi.x7', 'summaryUi.x8'],
  ['liveNotesAllowThinking', 'summaryUi.x9', 'summaryUi.x10'],
  ['liveRiskAllowThinking', 'summaryUi.x11', 'summaryUi.x12'],
  ['liveLookupAllowThinking', 'summaryUi.x13', 'summaryUi.x14'],
  ['liveFollowUpAllowThinking', 'summaryUi.x15', 'summaryUi.x16'],
  ['liveActionsAllowThinking', 'summaryUi.x17', 'summaryUi.x16'],
  ['liveQaAllowThinking', 'summaryUi.x18', 'summaryUi.x19'],
];
const AFTER: [LlmSwitch, string, string][] = [
  ['summaryAllowThinking', 'summaryUi.x1', 'summaryUi.x2'],
  ['glossaryAllowThinking', 'summaryUi.x20', 'summaryUi.x21'],
  ['classifyAllowThinking', 'summaryUi.x22', 'summaryUi.x23'],
  ['recipeAllowThinking', 'summaryUi.x24', 'summaryUi.x25'],
];

export function ThinkingSection({ state }: { state: LlmOptionsState }) {
  const { t } = useLanguage();
  const { options, ready, change } = state;
  const rows = (group: [LlmSwitch, string, string][], marked: boolean) =>
    group.map(([field, label, hint]) => (
      <SwitchRow
        key={field}
        testId={`thinking-${field}`}
        label={`${t(label)}${marked && options[field] ? ' ⚡' : ''}`}
        hint={t(hint)}
        checked={options[field] === true}
        disabled={!ready}
        onChange={(on) => change(field, on, 'sumUi.s7')}
      />
    ));
  return (
    <Section id="settings-thinking" title={t('sumUi.s4')} description={t('sumUi.s5')}>
      <p className="text-xs text-muted-foreground">{t('sumUi.s6')}</p>
      {rows(AFTER_MEETING, false)}
      <div className="flex flex-col gap-3 border-t pt-3">
        <p className="rounded-md bg-amber-50 px-3 py-2 text-xs text-amber-900">{t('thinking.warning')}</p>
        <div>
          <p className="text-sm font-semibold">{t('thinking.during')}</p>
          <p className="text-xs text-muted-foreground">{t('thinking.duringHint')}</p>
        </div>
        {rows(DURING, true)}
      </div>
      <div className="flex flex-col gap-3 border-t pt-3">
        <p className="text-sm font-semibold">{t('thinking.after')}</p>
        {rows(AFTER, true)}
      </div>
    </Section>
  );
}
