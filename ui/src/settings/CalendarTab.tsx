// The Calendar tab: the subscriptions and imported calendars, how often they are read, meeting
// reminders, and the title rules that file recorded meetings into projects.
import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { looksLikeCalendarUrl } from '../calendar/calendar';
import { setNetMode, useNetMode } from '../cloud/netMode';
import { useDateFormat, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { CalendarGuide, CalendarNotes } from './CalendarGuide';
import { Section } from './controls';
import { Command, type CalendarInfo, type CalendarSettings } from '../bridge/names';

interface Rule {
  pattern: string;
  projectId: string;
}


export function CalendarTab() {
  const t = useT();
  const [calendars, setCalendars] = useState<CalendarInfo[]>([]);
  const [settings, setSettings] = useState<CalendarSettings | null>(null);
  // Null until the stored rules are read: the list is saved whole, so rules edited before it is
  // read (or after the read failed) would replace every stored rule.
  const [rules, setRules] = useState<Rule[] | null>(null);
  const [rulesUnread, setRulesUnread] = useState(false);
  const [projects, setProjects] = useState<{ id: string; name: string }[]>([]);
  const [syncing, setSyncing] = useState(false);

  const readRules = useCallback(() => {
    setRulesUnread(false);
    invoke(Command.calendar_rules_list).then(
      (list) => setRules(list.map(({ pattern, projectId }) => ({ pattern, projectId }))),
      (error) => {
        console.warn('Could not read the filing rules', error);
        setRulesUnread(true);
      },
    );
  }, []);
  const reload = useCallback(() => {
    invoke(Command.calendar_list).then((list) => setCalendars(Array.isArray(list) ? list : []), () => undefined);
  }, []);

  useEffect(() => {
    reload();
    invoke(Command.calendar_get_settings).then(setSettings, () => undefined);
    readRules();
    invoke(Command.project_list).then(
      (list) => setProjects(Array.isArray(list) ? list.map(({ id, name }) => ({ id, name })) : []),
      () => undefined,
    );
  }, [reload, readRules]);

  const update = (id: string, change: Record<string, unknown>) =>
    invoke(Command.calendar_update, { id, update: change })
      .catch((error) => toast.error(errorText(error)))
      .finally(reload);

  // Into the options as stored now: another window may have changed another one since.
  const saveSettings = (change: Partial<CalendarSettings>) => {
    setSettings((shown) => (shown ? { ...shown, ...change } : shown));
    changeStored(
      'calendar-settings',
      () => invoke(Command.calendar_get_settings),
      async (next) => {
        await invoke(Command.calendar_set_settings, { settings: next });
        return next;
      },
      (stored) => ({ ...stored, ...change }),
    ).then(setSettings, (error) => toast.error(errorText(error)));
  };

  const saveRules = (next: Rule[]) => {
    setRules(next);
    invoke(Command.calendar_rules_save, { rules: next.filter((rule) => rule.pattern.trim()) }).catch((error) =>
      toast.error(errorText(error)),
    );
  };

  const online = useNetMode();
  const runSync = () => {
    setSyncing(true);
    invoke(Command.calendar_sync_now)
      .then((list) => setCalendars(list), (error) => toast.error(errorText(error)))
      .finally(() => setSyncing(false));
  };
  // Offline nothing would be fetched: say so, with the switch, instead of spinning for nothing.
  const syncNow = () => {
    if (online) return runSync();
    toast.warning(t('calendar.offlineSync'), {
      action: { label: t('models.fail.goOnline'), onClick: () => void setNetMode(true).then((on) => on && runSync()) },
    });
  };

  return (
    <div data-testid="settings-calendar" className="flex max-w-2xl flex-col gap-6">
      <Section title={t('calendar.title')} description={t('calendar.intro')}>
        <CalendarNotes />
        {calendars.length === 0 && <p className="text-sm text-muted-foreground">{t('calendar.none')}</p>}
        <ul className="flex flex-col gap-2">
          {calendars.map((calendar) => (
            <CalendarRow key={calendar.id} calendar={calendar} onUpdate={update} onDeleted={reload} />
          ))}
        </ul>
        <CalendarGuide onAdded={reload} />
        <div className="mt-3 flex gap-2">
          <button type="button" data-testid="calendar-sync-now" disabled={syncing || calendars.length === 0}
            className="flex items-center gap-1 rounded border px-3 py-1 text-sm disabled:opacity-50" onClick={syncNow}>
            <RefreshCw className={`h-3 w-3 ${syncing ? 'animate-spin' : ''}`} />
            {t('calendar.syncNow')}
          </button>
        </div>
      </Section>

      {settings && (
        <Section title={t('calendar.optionsTitle')} description={t('calendar.remindHint')}>
          <label className="flex items-center gap-2 text-sm">
            {t('calendar.syncEvery')}
            <select data-testid="calendar-sync-minutes" value={settings.syncMinutes}
              onChange={(e) => saveSettings({ syncMinutes: Number(e.target.value) })}>
              {[5, 15, 30, 60, 180].map((n) => (
                <option key={n} value={n}>{t('calendar.minutes', { count: n })}</option>
              ))}
            </select>
          </label>
          <label className="mt-2 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={settings.remind} onChange={(e) => saveSettings({ remind: e.target.checked })} />
            {t('calendar.remind')}
            <select disabled={!settings.remind} value={settings.remindLeadMinutes} aria-label={t('calendar.remind')}
              onChange={(e) => saveSettings({ remindLeadMinutes: Number(e.target.value) })}>
              {[0, 1, 2, 3, 4, 5].map((n) => (
                <option key={n} value={n}>{n === 0 ? t('calendar.atStart') : t('calendar.minutesBefore', { count: n })}</option>
              ))}
            </select>
          </label>
        </Section>
      )}

      <Section title={t('calendar.rulesTitle')} description={t('calendar.rulesHint')}>
        {rules === null && (
          <p data-testid="calendar-rules-unread" className="flex items-center gap-2 text-sm text-muted-foreground">
            {rulesUnread ? t('calendarRules.unread') : t('v187.shell.loading')}
            {rulesUnread && (
              <button type="button" className="rounded border px-2 py-0.5" onClick={readRules}>{t('calendarRules.retry')}</button>
            )}
          </p>
        )}
        {rules !== null && (
          <>
            <ul className="flex flex-col gap-2">
              {rules.map((rule, index) => (
                <li key={`${index}|${rule.pattern}|${rule.projectId}`} data-testid="calendar-rule" className="flex flex-wrap items-center gap-2 text-sm">
                  {t('calendar.ruleIf')}
                  <input className="rounded border px-2 py-1" defaultValue={rule.pattern} aria-label={t('calendar.ruleIf')}
                    onBlur={(e) => {
                      if (e.target.value !== rule.pattern) saveRules(rules.map((r, i) => (i === index ? { ...r, pattern: e.target.value } : r)));
                    }} />
                  {t('calendar.ruleThen')}
                  <select value={rule.projectId} aria-label={t('calendar.ruleThen')}
                    onChange={(e) => saveRules(rules.map((r, i) => (i === index ? { ...r, projectId: e.target.value } : r)))}>
                    {projects.map((project) => (
                      <option key={project.id} value={project.id}>{project.name}</option>
                    ))}
                  </select>
                  <button type="button" onClick={() => index > 0 && saveRules(swap(rules, index, index - 1))}>{t('calendar.up')}</button>
                  <button type="button" onClick={() => index < rules.length - 1 && saveRules(swap(rules, index, index + 1))}>
                    {t('calendar.down')}
                  </button>
                  <button type="button" onClick={() => saveRules(rules.filter((_, i) => i !== index))}>{t('calendar.delete')}</button>
                </li>
              ))}
            </ul>
            <button type="button" className="mt-2 rounded border px-3 py-1 text-sm disabled:opacity-50" disabled={projects.length === 0}
              onClick={() => setRules([...rules, { pattern: '', projectId: projects[0].id }])}>
              {projects.length === 0 ? t('calendar.noProjects') : t('calendar.addRule')}
            </button>
          </>
        )}
      </Section>
    </div>
  );
}

function swap(rules: Rule[], a: number, b: number): Rule[] {
  const next = [...rules];
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

function CalendarRow({ calendar, onUpdate, onDeleted }: {
  calendar: CalendarInfo;
  onUpdate: (id: string, change: Record<string, unknown>) => void;
  onDeleted: () => void;
}) {
  const t = useT();
  const format = useDateFormat();
  const [replacing, setReplacing] = useState(false);
  const [link, setLink] = useState('');
  const synced = calendar.lastSyncedAt ? new Date(calendar.lastSyncedAt) : null;
  const syncedText = !calendar.lastSyncedAt
    ? '—'
    : synced && !Number.isNaN(synced.getTime())
      ? format.parts(synced, { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' })
      : calendar.lastSyncedAt;
  const remove = () => {
    if (!window.confirm(t('calendar.confirmDelete', { name: calendar.name }))) return;
    invoke(Command.calendar_delete, { id: calendar.id })
      .catch((error) => toast.error(errorText(error)))
      .finally(onDeleted);
  };
  return (
    <li data-testid="calendar-row" className="rounded-lg border px-3 py-2 text-sm">
      <div className="flex items-center gap-2">
        <input type="color" aria-label={t('calendar.color')} value={calendar.color}
          onChange={(e) => onUpdate(calendar.id, { color: e.target.value })} />
        <input className="flex-1 rounded border px-2 py-1" defaultValue={calendar.name} aria-label={t('calendar.namePlaceholder')}
          onBlur={(e) => {
            const name = e.target.value.trim();
            if (name && name !== calendar.name) onUpdate(calendar.id, { name });
          }} />
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={calendar.enabled} onChange={(e) => onUpdate(calendar.id, { enabled: e.target.checked })} />
          {t('calendar.enabled')}
        </label>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={calendar.remind} onChange={(e) => onUpdate(calendar.id, { remind: e.target.checked })} />
          {t('calendar.remindThis')}
        </label>
        <button type="button" className="text-red-600" onClick={remove}>{t('calendar.delete')}</button>
      </div>
      <p data-testid="calendar-row-info" className="mt-1 text-xs text-muted-foreground">
        {calendar.source === 'file' ? t('calendar.fromFile') : calendar.urlMasked}
        {' · '}
        {t('calendar.events', { count: calendar.eventCount })}
        {calendar.source === 'url' && <> · {t('calendar.lastSync', { time: syncedText })}</>}
        {calendar.lastError && <span className="text-red-600"> · {t('calendar.error', { error: calendar.lastError })}</span>}
        {calendar.source === 'url' && !replacing && (
          <button type="button" className="ml-2 underline" onClick={() => setReplacing(true)}>{t('calendar.replaceUrl')}</button>
        )}
      </p>
      {replacing && (
        <div className="mt-2 flex gap-2">
          <input type="password" autoComplete="off" className="flex-1 rounded border px-2 py-1" placeholder={t('calendar.urlPlaceholder')}
            value={link} onChange={(e) => setLink(e.target.value)} />
          <button type="button" disabled={!looksLikeCalendarUrl(link)} className="disabled:opacity-50"
            onClick={() => {
              onUpdate(calendar.id, { url: link });
              setReplacing(false);
              setLink('');
            }}>
            {t('calendar.save')}
          </button>
          <button type="button" onClick={() => setReplacing(false)}>{t('calendar.cancel')}</button>
        </div>
      )}
    </li>
  );
}
