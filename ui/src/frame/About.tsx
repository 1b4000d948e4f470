// The program about itself: the About dialog from the rail's logo, the release notes, the
// licences and privacy texts, and once after an update the notice of what changed.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { appVersion, invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useDateFormat, useLanguage } from '../i18n';
import { appTitle } from '../i18n/languages';
import { shortVersion } from '../lib/format';
import { readLocal, writeLocal } from '../lib/storage';
import { toast } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { compareVersions, normalizeVersion, preparedReleaseNotes, releaseFor, type PreparedRelease } from './releaseNotes';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { MarkdownView } from '../components/MarkdownView';

export const LAST_SEEN_VERSION_KEY = 'tovrinax.lastSeenVersion';

export const openAbout = () => window.dispatchEvent(new Event(WindowEvent.openAbout));
export const openReleaseNotes = (version?: string) => window.dispatchEvent(new CustomEvent(WindowEvent.openReleaseNotes, { detail: version ?? null }));

/** The running version; empty until the shell has answered. */
function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (value) => live && setVersion(typeof value === 'string' ? value : ''),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/**
 * What the notice after an update does: nothing when the version is unknown or already seen;
 * otherwise the version is stored, and the toast is due only after a real update to a version
 * with release notes (not on a first start, a first run or a step back).
 */
export function whatsNewDue(current: string, stored: string | null, firstRunShown: boolean, hasNotes: boolean): { store: boolean; toast: boolean } {
  const now = normalizeVersion(current);
  if (!now || now === normalizeVersion(stored)) return { store: false, toast: false };
  const toastDue = stored !== null && !firstRunShown && hasNotes && compareVersions(stored, current) < 0;
  return { store: true, toast: toastDue };
}

export function WhatsNewNotice({ enabled, firstRunShown }: { enabled: boolean; firstRunShown: boolean }) {
  const { lang, t } = useLanguage();
  const version = useAppVersion();
  const done = useRef(false);
  const texts = useRef({ lang, t });
  texts.current = { lang, t };
  useEffect(() => {
    if (!enabled || !version || done.current) return;
    done.current = true;
    const due = whatsNewDue(version, readLocal(LAST_SEEN_VERSION_KEY), firstRunShown, releaseFor(texts.current.lang, version) !== null);
    if (due.store) writeLocal(LAST_SEEN_VERSION_KEY, version);
    if (!due.toast) return;
    const timer = setTimeout(() => {
      const { t } = texts.current;
      toast.info(t('changelog.updatedTo', { version: shortVersion(version) }), {
        id: 'whats-new',
        duration: 20_000,
        action: { label: t('changelog.seeWhatsNew'), onClick: () => openReleaseNotes(version) },
      });
    }, 1500);
    return () => clearTimeout(timer);
  }, [enabled, version, firstRunShown]);
  return null;
}

const KINDS = [
  ['new', 'changelog.new', 'text-online-ink'],
  ['improved', 'changelog.improved', 'text-navy'],
  ['fixed', 'changelog.fixed', 'text-warm-ink'],
] as const;

/** The entries open when the dialog opens: the three newest, the running version's and the one asked for. */
export function openingSet(entries: readonly PreparedRelease[], running: string, asked: string | null): Set<string> {
  const open = new Set(entries.slice(0, 3).map((entry) => entry.version));
  for (const wanted of [running, asked]) {
    const found = wanted ? entries.find((entry) => normalizeVersion(entry.version) === normalizeVersion(wanted)) : undefined;
    if (found) open.add(found.version);
  }
  return open;
}

function ReleaseNotesDialog({ asked, onClose }: { asked: string | null; onClose: () => void }) {
  const { lang, t } = useLanguage();
  const { date } = useDateFormat();
  const running = useAppVersion();
  const entries = preparedReleaseNotes(lang);
  const [open, setOpen] = useState<Set<string>>(() => openingSet(entries, running, asked));
  const cards = useRef<Record<string, HTMLElement | null>>({});
  useEffect(() => setOpen(openingSet(entries, running, asked)), [running, asked, lang]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const wanted = entries.find((entry) => normalizeVersion(entry.version) === normalizeVersion(asked));
    if (!wanted) return;
    const timer = setTimeout(() => cards.current[wanted.version]?.scrollIntoView({ block: 'start' }), 50);
    return () => clearTimeout(timer);
  }, [asked]); // eslint-disable-line react-hooks/exhaustive-deps
  const allOpen = entries.every((entry) => open.has(entry.version));
  const toggle = (version: string) =>
    setOpen((current) => {
      const next = new Set(current);
      if (next.has(version)) next.delete(version);
      else next.add(version);
      return next;
    });

  return (
    <Dialog open onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="release-notes" className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{t('changelog.title')}</DialogTitle>
          <DialogDescription>{t('changelog.subtitle')}</DialogDescription>
        </DialogHeader>
        <div className="flex max-h-[60vh] flex-col gap-2 overflow-y-auto pr-1">
          {entries.map((entry) => {
            const current = normalizeVersion(entry.version) === normalizeVersion(running);
            const shown = open.has(entry.version);
            return (
              <section
                key={entry.version}
                ref={(element) => {
                  cards.current[entry.version] = element;
                }}
                data-testid="release-entry"
                data-version={entry.version}
                data-open={shown ? 'true' : 'false'}
                className={cn('rounded-lg border px-3 py-2', current && 'border-navy bg-navy-soft/40')}
              >
                <button type="button" className="flex w-full items-center gap-2 text-left text-sm" aria-expanded={shown} onClick={() => toggle(entry.version)}>
                  {shown ? <ChevronDown className="h-4 w-4 shrink-0" /> : <ChevronRight className="h-4 w-4 shrink-0" />}
                  <span className="font-semibold">{shortVersion(entry.version)}</span>
                  <span className="text-xs text-muted-foreground">{date(new Date(`${entry.date}T12:00:00`))}</span>
                  {current && <span className="rounded-full bg-navy px-2 text-xs text-white">{t('changelog.current')}</span>}
                  <span className="truncate">{entry.title}</span>
                </button>
                {shown &&
                  KINDS.map(
                    ([kind, label, tone]) =>
                      entry[kind].length > 0 && (
                        <div key={kind} className="mt-2 text-sm">
                          <p className={cn('text-xs font-semibold uppercase', tone)}>{t(label)}</p>
                          <ul className="list-disc pl-5">
                            {entry[kind].map((item, index) => (
                              <li key={index}>{item}</li>
                            ))}
                          </ul>
                        </div>
                      ),
                  )}
              </section>
            );
          })}
        </div>
        <div>
          <Button
            variant="outline"
            size="sm"
            data-testid="release-notes-toggle"
            onClick={() => setOpen(allOpen ? openingSet(entries, running, asked) : new Set(entries.map((entry) => entry.version)))}
          >
            {t(allOpen ? 'changelog.collapseOld' : 'changelog.expandAll')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

/** A text the back end keeps (licences, privacy), loaded the first time it is shown. */
function TextDialog({ command, title, onClose }: { command: typeof Command.third_party_notices | typeof Command.privacy_policy; title: string; onClose: () => void }) {
  const { t } = useLanguage();
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke(command).then(
      (answer) => live && setText(typeof answer === 'string' ? answer : ''),
      () => live && setText(t('v187.err.generic')),
    );
    return () => {
      live = false;
    };
  }, [command]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <Dialog open onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="about-text" className="max-w-3xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        <div className="max-h-[60vh] select-text overflow-auto rounded-md bg-muted p-3">
          {text === null ? <p className="text-sm">{t('v187.shell.loading')}</p> : <MarkdownView markdown={text} />}
        </div>
      </DialogContent>
    </Dialog>
  );
}

const CARDS = [
  ['up.About.x7', 'up.About.x8'],
  ['up.About.x9', 'up.About.x10'],
  ['up.About.x2', 'up.About.x3'],
  ['up.About.x11', 'up.About.x4'],
] as const;

function AboutDialog({ onClose }: { onClose: () => void }) {
  const { lang, t } = useLanguage();
  const version = useAppVersion();
  const [text, setText] = useState<typeof Command.third_party_notices | typeof Command.privacy_policy | null>(null);
  const notes = version ? releaseFor(lang, version) : null;
  return (
    <>
      <Dialog open onOpenChange={(next) => !next && onClose()}>
        <DialogContent data-testid="about-dialog" className="max-w-xl">
          <DialogTitle className="sr-only">{t('x151.about_quorvane')}</DialogTitle>
          <div className="flex flex-col items-center gap-1 text-center">
            <img src="/logo-collapsed.png" alt="" width={64} height={64} className="rounded-2xl" />
            <p className="text-lg font-semibold text-navy">{appTitle(lang)}</p>
            <p className="text-sm text-muted-foreground">{t('about.tagline')}</p>
            <p data-testid="about-version" className="text-sm">
              {version ? shortVersion(version) : ''}
            </p>
            <div className="mt-2 flex flex-wrap justify-center gap-2">
              <Button variant="outline" size="sm" data-testid="about-release-notes" onClick={() => openReleaseNotes()}>
                {t('changelog.button')}
              </Button>
              <Button variant="outline" size="sm" data-testid="about-licenses" onClick={() => setText(Command.third_party_notices)}>
                {t('v187.about.licenses')}
              </Button>
              <Button variant="outline" size="sm" data-testid="about-privacy" onClick={() => setText(Command.privacy_policy)}>
                {t('v187.about.privacy')}
              </Button>
            </div>
            {notes && (
              <button type="button" data-testid="about-this-version" className="mt-1 text-sm text-navy underline" onClick={() => openReleaseNotes(version)}>
                {t('changelog.thisVersion')}: {notes.title}
              </button>
            )}
            <p className="mt-2 text-sm text-muted-foreground">{t('up.About.x5')}</p>
          </div>
          <h3 className="mt-2 text-sm font-semibold">{t('up.About.x6')}</h3>
          <div className="grid grid-cols-2 gap-2">
            {CARDS.map(([title, body]) => (
              <div key={title} className="rounded-lg border p-3 text-sm">
                <p className="font-medium">{t(title)}</p>
                <p className="text-xs text-muted-foreground">{t(body)}</p>
              </div>
            ))}
          </div>
        </DialogContent>
      </Dialog>
      {text && (
        <TextDialog command={text} title={t(text === Command.third_party_notices ? 'v187.about.licenses' : 'v187.about.privacy')} onClose={() => setText(null)} />
      )}
    </>
  );
}

/** Mounted once in the main window: the About dialog and the release notes, opened by their events. */
export function AboutHost() {
  const [about, setAbout] = useState(false);
  const [notes, setNotes] = useState<{ asked: string | null } | null>(null);
  useWindowEvent(WindowEvent.openAbout, () => setAbout(true));
  useWindowEvent<string | null>(WindowEvent.openReleaseNotes, (detail) => setNotes({ asked: typeof detail === 'string' ? detail : null }));
  return (
    <>
      {about && <AboutDialog onClose={() => setAbout(false)} />}
      {notes && <ReleaseNotesDialog asked={notes.asked} onClose={() => setNotes(null)} />}
    </>
  );
}
