// The frame's software updates: the quiet check shortly after the window starts, the notice when a
// newer release is offered, and the update dialog that shows the release and installs it.
import { Loader2 } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useLanguage } from '../i18n';
import { shortVersion } from '../lib/format';
import { errorText, toast } from '../components/toast';
import { releaseDateText, releaseNotesFor, updaterService, type UpdateInfo } from './updater';

export interface UpdateState {
  updateInfo: UpdateInfo | null;
  isChecking: boolean;
  /** Nothing when a check that is not forced was skipped or failed; a forced check passes its failure on. */
  checkForUpdates: (force?: boolean) => Promise<UpdateInfo | null>;
  showUpdateDialog: () => void;
}

const UpdateContext = createContext<UpdateState | null>(null);

/** The check waits this long after the window starts, so the pages load first. */
export const STARTUP_CHECK_DELAY_MS = 2000;

export function UpdateProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [isChecking, setIsChecking] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const showUpdateDialog = useCallback(() => setDialogOpen(true), []);
  // The notice is shown in the language of the moment it appears.
  const tRef = useRef(t);
  tRef.current = t;

  const checkForUpdates = useCallback(
    async (force = false) => {
      if (!force && updaterService.wasCheckedRecently()) return null;
      setIsChecking(true);
      try {
        const info = await updaterService.checkForUpdates(force);
        setUpdateInfo(info);
        if (info.available) {
          const t = tRef.current;
          toast.info(t('up.UpdateNotification.x1'), {
            id: 'update-available',
            position: 'bottom-center',
            duration: 10_000,
            description: t('update.notifVersion', { version: info.version ?? '' }),
            action: { label: t('up.UpdateNotification.x2'), onClick: showUpdateDialog },
          });
        }
        return info;
      } catch (error) {
        console.warn('Update check failed', error);
        if (force) throw error;
        return null;
      } finally {
        setIsChecking(false);
      }
    },
    [showUpdateDialog],
  );

  useEffect(() => {
    const timer = setTimeout(() => void checkForUpdates(false), STARTUP_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [checkForUpdates]);

  const value = useMemo(
    () => ({ updateInfo, isChecking, checkForUpdates, showUpdateDialog }),
    [updateInfo, isChecking, checkForUpdates, showUpdateDialog],
  );
  return (
    <UpdateContext.Provider value={value}>
      {children}
      {updateInfo?.available && <UpdateDialog info={updateInfo} open={dialogOpen} onOpenChange={setDialogOpen} />}
    </UpdateContext.Provider>
  );
}

export const useUpdate = () => useContext(UpdateContext);

type DialogState = { kind: 'ready' } | { kind: 'installing' } | { kind: 'error'; text: string };

export function UpdateDialog({ info, open, onOpenChange }: { info: UpdateInfo; open: boolean; onOpenChange: (open: boolean) => void }) {
  const { lang, t } = useLanguage();
  const [state, setState] = useState<DialogState>({ kind: 'ready' });
  // Every opening and every new release shown starts over.
  useEffect(() => {
    if (open) setState({ kind: 'ready' });
  }, [open, info]);
  const installing = state.kind === 'installing';
  const notes = releaseNotesFor(info.changelog, lang);
  const version = info.version ?? '';

  const install = async () => {
    setState({ kind: 'installing' });
    try {
      // A successful install restarts the program before any answer comes back.
      await updaterService.installUpdate();
    } catch (error) {
      const text = errorText(error).trim() || t('up.UpdateDialog.x8');
      setState({ kind: 'error', text });
      toast.error(t('up.UpdateDialog.x3'), { description: text });
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !installing && onOpenChange(next)}>
      <DialogContent
        data-testid="update-dialog"
        className={installing ? '[&>button:last-child]:hidden' : undefined}
        onEscapeKeyDown={(event) => installing && event.preventDefault()}
        onInteractOutside={(event) => installing && event.preventDefault()}
      >
        {state.kind === 'installing' ? (
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <Loader2 className="h-5 w-5 animate-spin" />
              {t('up.UpdateDialog.x1')}
            </DialogTitle>
            <DialogDescription>{t('update.downloading')}</DialogDescription>
          </DialogHeader>
        ) : state.kind === 'error' ? (
          <>
            <DialogHeader>
              <DialogTitle>{t('up.UpdateDialog.x4')}</DialogTitle>
              <DialogDescription>{t('update.errorDesc')}</DialogDescription>
            </DialogHeader>
            <p data-testid="update-error" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
              {state.text}
            </p>
            <DialogFooter>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('x151.close')}
              </Button>
            </DialogFooter>
          </>
        ) : (
          <>
            <DialogHeader>
              <DialogTitle>{t('up.UpdateDialog.x5')}</DialogTitle>
              <DialogDescription>{t('update.newVersionDesc', { version: shortVersion(version) })}</DialogDescription>
            </DialogHeader>
            <div className="grid gap-1 text-sm">
              <p>{t('up.UpdateDialog.x2', { version: info.currentVersion })}</p>
              <p className="font-medium">{t('up.UpdateDialog.x6', { version })}</p>
              {info.date && <p className="text-muted-foreground">{t('up.UpdateDialog.x7', { date: releaseDateText(info.date, lang) })}</p>}
            </div>
            {notes ? (
              <section data-testid="update-notes" className="flex max-h-[40vh] flex-col gap-2 overflow-y-auto text-sm">
                <h3 className="font-semibold">{t('changelog.inThisUpdate')}</h3>
                {notes.title && <p>{notes.title}</p>}
                {(['new', 'improved', 'fixed'] as const).map(
                  (kind) =>
                    notes[kind].length > 0 && (
                      <div key={kind}>
                        <h4 className={kind === 'new' ? 'text-online-ink' : kind === 'improved' ? 'text-navy' : 'text-warm-ink'}>
                          {t(`changelog.${kind}`)}
                        </h4>
                        <ul className="list-disc pl-5">
                          {notes[kind].map((item, index) => (
                            <li key={index}>{item}</li>
                          ))}
                        </ul>
                      </div>
                    ),
                )}
              </section>
            ) : (
              info.body && (
                <p data-testid="update-notes" className="max-h-[40vh] overflow-y-auto whitespace-pre-line text-sm">
                  {info.body}
                </p>
              )
            )}
            <DialogFooter>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('x151.later')}
              </Button>
              <Button data-testid="update-dialog-install" onClick={() => void install()}>
                {t('update.install')}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
