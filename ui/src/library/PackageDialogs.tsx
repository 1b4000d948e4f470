// The meeting-package dialogs of the library: exporting the selected meetings into one .qvpkg file,
// and looking into a package before importing it with a policy for meetings that are already here.
import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useT } from '../i18n';
import { openTrash } from '../cleanup/cleanup';
import { toast } from '../components/toast';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { useSidebar } from '../meetings/SidebarProvider';
import {
  packageErrorMessage,
  packageImportProgressText,
  packageMegabytes,
  packageRepairLines,
  type ConflictPolicy,
  type PackageImportProgress,
} from './packages';
import { AppEvent, Command, type PackagePreview } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { WindowEvent } from '../lib/windowEvents';

export function PackageExportDialog({ ids, open, onClose }: { ids: string[]; open: boolean; onClose: () => void }) {
  const t = useT();
  const [includeAudio, setIncludeAudio] = useState(false);
  const [running, setRunning] = useState(false);
  const run = async () => {
    setRunning(true);
    try {
      const result = await invoke(Command.qvpkg_export, { meetingIds: ids, includeAudio });
      if (!result) return;
      toast.success(t('qvpkg.exported', { n: result.meetings, mb: packageMegabytes(result.bytes) }), { description: result.path });
      onClose();
    } catch (error) {
      toast.error(packageErrorMessage(error, t));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !running && onClose()}>
      <DialogContent data-testid="qvpkg-export-dialog">
        <DialogHeader>
          <DialogTitle>{t('qvpkg.exportTitle', { n: ids.length })}</DialogTitle>
          <DialogDescription>{t('qvpkg.exportHint')}</DialogDescription>
        </DialogHeader>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={includeAudio} onChange={(e) => setIncludeAudio(e.target.checked)} />
          {t('qvpkg.includeAudio')}
        </label>
        <p className="text-xs text-muted-foreground">{t('qvpkg.notIncluded')}</p>
        <DialogFooter>
          <Button variant="outline" onClick={onClose} disabled={running}>
            {t('qvpkg.cancel')}
          </Button>
          <Button onClick={() => void run()} disabled={running || ids.length === 0}>
            {running && <Loader2 className="h-4 w-4 animate-spin" />}
            {t('qvpkg.exportButton')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** What the window event WindowEvent.openPackageImport may carry: the package, and the policy chosen for it. */
export interface PackageImportRequest {
  path?: string;
  policy?: ConflictPolicy;
}

/** Opens on the window event WindowEvent.openPackageImport; `onImported` reloads the lists. */
export function PackageImportDialog({ onImported }: { onImported: () => void }) {
  const t = useT();
  // The last package picked stays after the dialog closes: its closing animation shows it until
  // the end, where a blank one read "Import 0 meetings".
  const [preview, setPreview] = useState<PackagePreview | null>(null);
  const [open, setOpen] = useState(false);
  const [policy, setPolicy] = useState<ConflictPolicy>('copy');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<PackageImportProgress | null>(null);
  const [stopping, setStopping] = useState(false);
  useBridgeEvent(AppEvent.qvpkg_import_progress, setProgress, running);

  // With a package's path (an import a crash cut short, to be finished) no file dialog opens, and
  // the policy it comes with is chosen: "skip" leaves the meetings it brought in as they are.
  useWindowEvent<PackageImportRequest | undefined>(WindowEvent.openPackageImport, (request) => {
    invoke(Command.qvpkg_pick, request?.path ? { path: request.path } : {})
      .then((picked) => {
        if (!picked) return;
        setPolicy(request?.policy ?? 'copy');
        setPreview(picked);
        setOpen(true);
      })
      .catch((error) => toast.error(packageErrorMessage(error, t)));
  });

  const existing = preview?.meetings.filter((m) => m.exists).length ?? 0;
  const run = async () => {
    if (!preview) return;
    setRunning(true);
    setProgress(null);
    setStopping(false);
    try {
      const result = await invoke(Command.qvpkg_import, { path: preview.path, policy });
      const repairs = result.repairs ?? [];
      // A skipped meeting that is here only in the trash stays there: the user is told where it is.
      const inTrash = result.skipped_in_trash ?? 0;
      const trashed = inTrash > 0 ? <p data-testid="qvpkg-skipped-in-trash">{t('qvpkg.skippedInTrash', { n: inTrash })}</p> : null;
      const openTrashAction = inTrash > 0 ? { action: { label: t('trash.openTrash'), onClick: openTrash } } : {};
      // The package's projects that could not be read, in the back end's words.
      const notices = result.project_notices ?? [];
      const projects =
        notices.length > 0 ? (
          <div data-testid="qvpkg-project-notices">
            {notices.map((notice, index) => (
              <p key={index}>{notice}</p>
            ))}
          </div>
        ) : null;
      // The recordings the package lacks: those meetings came without them.
      const missing = result.recording_notices ?? [];
      const recordings =
        missing.length > 0 ? (
          <div data-testid="qvpkg-recording-notices">
            {missing.map((notice, index) => (
              <p key={index}>{notice}</p>
            ))}
          </div>
        ) : null;
      // A stopped import keeps the meetings written before the stop, and says the same of them.
      const show = result.stopped ? toast.info : toast.success;
      const headline = result.stopped
        ? t('qvpkg.stopped', { n: result.imported })
        : t('qvpkg.imported', { n: result.imported, skipped: result.skipped });
      if (repairs.length === 0 && notices.length === 0 && missing.length === 0) {
        show(headline, {
          ...(trashed ? { description: trashed, duration: 15_000 } : {}),
          ...openTrashAction,
        });
      } else {
        // What could not be taken as it was, or not at all, stays on screen until it is read.
        show(headline, {
          duration: Infinity,
          closeButton: true,
          description: (
            <div data-testid="qvpkg-repairs">
              {trashed}
              {projects}
              {recordings}
              {repairs.length > 0 && (
                <>
                  <p>{t('qvpkg.repaired', { n: repairs.length })}</p>
                  <ul className="list-disc pl-4">
                    {packageRepairLines(repairs, t).map((line, index) => (
                      <li key={index}>{line}</li>
                    ))}
                  </ul>
                </>
              )}
            </div>
          ),
          ...openTrashAction,
        });
      }
      setOpen(false);
      onImported();
    } catch (error) {
      toast.error(packageErrorMessage(error, t));
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };
  const stop = () => {
    setStopping(true);
    invoke(Command.qvpkg_import_stop).catch(logFailure(Command.qvpkg_import_stop));
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !running && setOpen(false)}>
      <DialogContent data-testid="qvpkg-import-dialog">
        <DialogHeader>
          <DialogTitle>{t('qvpkg.importTitle', { n: preview?.meetings.length ?? 0 })}</DialogTitle>
          <DialogDescription>{t('qvpkg.importFrom', { version: preview?.app_version ?? '' })}</DialogDescription>
        </DialogHeader>
        <ul className="max-h-60 space-y-1 overflow-y-auto text-sm">
          {preview?.meetings.map((m, index) => (
            <li key={`${m.id}-${index}`} className="flex items-center gap-2">
              <span className="flex-1 truncate">{m.title}</span>
              {m.has_audio && <span className="rounded bg-gray-100 px-1.5 text-xs">{t('qvpkg.withAudio')}</span>}
              {m.exists && <span className="rounded bg-amber-100 px-1.5 text-xs">{t(m.in_trash ? 'qvpkg.inTrash' : 'qvpkg.alreadyHere')}</span>}
            </li>
          ))}
        </ul>
        {existing > 0 && (
          <fieldset className="space-y-1 text-sm">
            <legend className="mb-1">{t('qvpkg.conflictQuestion', { n: existing })}</legend>
            {(['copy', 'overwrite', 'skip'] as const).map((choice) => (
              <label key={choice} className="flex items-center gap-2">
                <input type="radio" name="qvpkg-policy" checked={policy === choice} onChange={() => setPolicy(choice)} />
                {t(`qvpkg.policy.${choice}`)}
              </label>
            ))}
          </fieldset>
        )}
        {running && (
          <div className="space-y-1 text-sm" data-testid="qvpkg-import-progress">
            <p>{stopping ? t('qvpkg.stopping') : packageImportProgressText(progress, t)}</p>
            <progress
              className="h-2 w-full"
              max={progress?.total || 1}
              value={progress && progress.total > 0 ? Math.min(progress.done, progress.total) : undefined}
            />
          </div>
        )}
        <DialogFooter>
          {running ? (
            <Button variant="outline" onClick={stop} disabled={stopping} data-testid="qvpkg-import-stop">
              {t('qvpkg.stop')}
            </Button>
          ) : (
            <Button variant="outline" onClick={() => setOpen(false)}>
              {t('qvpkg.cancel')}
            </Button>
          )}
          <Button onClick={() => void run()} disabled={running}>
            {running && <Loader2 className="h-4 w-4 animate-spin" />}
            {t('qvpkg.importButton')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The package import of the main window, mounted once in its frame: the library and the audio
 * import dialog open it from any page, and an import reloads the meetings, then the projects. */
export function PackageImportHost() {
  const { refetchMeetings } = useSidebar();
  return (
    <PackageImportDialog
      onImported={() => void refetchMeetings().then(() => window.dispatchEvent(new CustomEvent(WindowEvent.projectsChanged)))}
    />
  );
}
