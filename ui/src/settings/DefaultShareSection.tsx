// The sharing level every new meeting gets, and for "Specific people" the addresses invited. The
// default lives in the database behind `share_default_set`, which asks in the main window first
// whenever more people would see new meetings; a declined question answers null and changes nothing.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { PeopleDialog } from '../cloud/ShareMenu';
import { LEVEL_ICONS } from '../cloud/ShareLevelBadge';
import { isPeopleLevel, LOCAL_LEVEL, normaliseShareLevel, useShareSyncOpen, type ShareLevel } from '../cloud/share';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { cn } from '../lib/utils';
import { Section } from './controls';
import { Command } from '../bridge/names';

export interface ShareDefault {
  level: ShareLevel;
  emails: string[];
}

const LEVELS: ShareLevel[] = [1, 2, 3, 4, 5];

export function readShareDefault(value: unknown): ShareDefault | null {
  if (!value || typeof value !== 'object') return null;
  const { level, emails } = value as { level?: unknown; emails?: unknown };
  return {
    level: normaliseShareLevel(level),
    emails: Array.isArray(emails) ? emails.filter((email): email is string => typeof email === 'string') : [],
  };
}

/** The addresses sent with a level: the list for the people levels, none otherwise. */
export const emailsFor = (level: ShareLevel, emails: string[]): string[] | null => (isPeopleLevel(level) ? emails : null);

export function DefaultShareSection() {
  const { t } = useLanguage();
  const available = useShareSyncOpen();
  const [current, setCurrent] = useState<ShareDefault | null>(null);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    let live = true;
    invoke(Command.share_default_get).then(
      (answer) => live && setCurrent(readShareDefault(answer)),
      (error) => console.warn('Could not read the default sharing level', error),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!current) return null;

  const save = async (level: ShareLevel, emails: string[]) => {
    setSaving(true);
    try {
      const answer = readShareDefault(await invoke(Command.share_default_set, { level, emails: emailsFor(level, emails) }));
      if (!answer) return;
      setCurrent(answer);
      setAsking(false);
      toast.success(t('v19.def.saved'));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSaving(false);
    }
  };
  const choose = (level: ShareLevel) => {
    if (level === 4) return setAsking(true);
    if (level !== current.level) void save(level, level === 5 ? current.emails : []);
  };

  return (
    <Section id="settings-default-share" title={t('v19.def.title')} description={t('v19.def.hint')}>
      <div role="radiogroup" aria-label={t('v19.def.title')} className="flex flex-col gap-1">
        {LEVELS.map((level) => {
          const Icon = LEVEL_ICONS[level];
          const chosen = current.level === level;
          return (
            <label
              key={level}
              className={cn('flex cursor-pointer items-start gap-3 rounded-md border px-3 py-2 text-sm', chosen ? 'border-navy bg-navy-soft' : 'border-transparent hover:bg-accent')}
            >
              <input
                type="radio"
                name="default-share"
                data-testid={`default-share-${level}`}
                className="mt-1"
                checked={chosen}
                disabled={saving}
                onChange={() => choose(level)}
                // A second click on "Specific people" opens its addresses again.
                onClick={() => chosen && level === 4 && setAsking(true)}
              />
              <Icon aria-hidden className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" />
              <span>
                <span className="block font-medium">{t(`v1811.share.l${level}`)}</span>
                <span className="block text-xs text-muted-foreground">{t(`v1811.share.h${level}`)}</span>
                {chosen && current.emails.length > 0 && (
                  <span data-testid="default-share-people" className="block text-xs">
                    {t('v19.def.people', { people: current.emails.join(', ') })}
                  </span>
                )}
              </span>
            </label>
          );
        })}
      </div>
      {current.level !== LOCAL_LEVEL && available !== true && <p className="text-xs text-muted-foreground">{t('v19.def.later')}</p>}
      {asking && (
        <PeopleDialog level={4} initial={current.level === 4 ? current.emails : []} onClose={() => setAsking(false)} onDone={(emails) => void save(4, emails)} />
      )}
    </Section>
  );
}
