// Watched folders: recordings dropped into a folder are moved to a destination and imported,
// at once or after the user confirms them. The section lists the folders, edits one at a time,
// and shows the files found with their state (a failed one with its reason in the interface
// language); it reloads whenever the back end reports a change.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { languageName, languagesForChoosing } from '../config/meetingLanguages';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { failureText } from '../i18n/failure';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command, type WatchFolder, type WatchImport, type WatchStatus } from '../bridge/names';

const STATUS_KEYS: Record<string, string> = {
  pending: 'watch.status.pending',
  waiting: 'watch.status.waiting',
  processing: 'watch.status.processing',
  processing_short: 'watch.status.processing',
  done: 'watch.status.done',
  review: 'watch.status.review',
  failed: 'watch.status.failed',
};

export function WatchFolderSection() {
  const { lang, t } = useLanguage();
  const [folders, setFolders] = useState<WatchFolder[]>([]);
  const [imports, setImports] = useState<WatchImport[]>([]);
  const [status, setStatus] = useState<WatchStatus | null>(null);
  const [projects, setProjects] = useState<{ id: string; name: string }[]>([]);
  const [editing, setEditing] = useState<WatchFolder | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(() => {
    void Promise.allSettled([
      invoke(Command.watch_folders_list),
      invoke(Command.watch_imports_list, { limit: 50 }),
      invoke(Command.watch_folder_status),
    ]).then(([list, rows, state]) => {
      if (list.status === 'fulfilled') setFolders(list.value ?? []);
      if (rows.status === 'fulfilled') setImports(rows.value ?? []);
      if (state.status === 'fulfilled') setStatus(state.value);
      const failed = [list, rows, state].find((answer) => answer.status === 'rejected');
      if (failed) toast.error(errorText((failed as PromiseRejectedResult).reason));
    });
  }, []);

  useEffect(() => {
    load();
    invoke(Command.project_list).then(
      (list) => setProjects(Array.isArray(list) ? list : []),
      () => {},
    );
  }, [load]);
  useBridgeEvent(AppEvent.watch_folder_updated, load);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const save = (folder: WatchFolder, afterwards?: () => void) =>
    run(async () => {
      await invoke(Command.watch_folder_save, { folder });
      afterwards?.();
      load();
    });

  const startNew = () =>
    run(async () => {
      const destPath = await invoke(Command.watch_folder_default_dest);
      setEditing({ id: '', sourcePath: '', includeSubfolders: false, destPath: destPath ?? '', mode: 'confirm', projectId: null, language: '', enabled: true });
    });

  const scanNow = () =>
    run(async () => {
      const moved = await invoke(Command.watch_folder_scan_now);
      if (moved > 0) toast.success(t('watch.scanFound', { n: moved }));
      else toast.info(t('watch.scanNothing'));
      load();
    });

  const processImports = (ids: string[] | null) =>
    run(async () => {
      const started = await invoke(Command.watch_imports_process, { ids });
      if (started > 0) toast.info(t('watch.processing', { n: started }));
      load();
    });

  const retry = (id: string) =>
    run(async () => {
      await invoke(Command.watch_import_dismiss, { id });
      load();
    });

  const pendingCount = imports.filter((row) => row.status === 'pending').length;
  const projectName = (id: string | null) => (id && projects.find((project) => project.id === id)?.name) || t('watch.autoClassify');

  return (
    <section id="settings-watch-folder" data-testid="watch-folders" className="mb-5 flex max-w-2xl flex-col gap-3 rounded-lg border px-4 py-3 text-sm">
      <div className="flex items-center gap-2">
        <h3 className="flex-1 font-medium">{t('settings.tab.watchFolder')}</h3>
        <Button data-testid="watch-scan" variant="outline" size="sm" disabled={busy} onClick={() => void scanNow()}>
          {t('watch.scanNow')}
        </Button>
        <Button data-testid="watch-add" size="sm" disabled={busy || editing !== null} onClick={() => void startNew()}>
          {t('watch.add')}
        </Button>
      </div>
      <p className="font-medium">{t('watch.title')}</p>
      <p className="text-muted-foreground">{t('watch.intro')}</p>
      <p className="text-xs text-amber-700">{t('watch.warnMove')}</p>
      <p className="text-xs text-amber-700">{t('watch.warnOnDemand')}</p>

      {folders.length === 0 && !editing && <p className="text-muted-foreground">{t('watch.none')}</p>}
      {folders.map((folder) => (
        <div key={folder.id} data-testid="watch-folder" className="flex flex-col gap-1 rounded-md border px-3 py-2">
          <div className="flex items-center gap-2">
            <span className="flex-1 break-all font-medium">{folder.sourcePath}</span>
            <label className="flex items-center gap-1 text-xs">
              <input
                type="checkbox"
                role="switch"
                aria-label={t('watch.enabled')}
                checked={folder.enabled}
                disabled={busy}
                onChange={() => void save({ ...folder, enabled: !folder.enabled })}
              />
              {t('watch.enabled')}
            </label>
            <Button variant="ghost" size="sm" disabled={busy || editing !== null} onClick={() => setEditing(folder)}>
              {t('watch.edit')}
            </Button>
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => setDeleting(folder.id)}>
              {t('watch.delete')}
            </Button>
          </div>
          <span data-testid="watch-folder-info" className="break-all text-xs text-muted-foreground">
            {[
              t('watch.movesTo', { path: folder.destPath }),
              t(folder.mode === 'auto' ? 'watch.modeAuto' : 'watch.modeConfirm'),
              projectName(folder.projectId),
              folder.language ? languageName(folder.language, lang) : '',
            ].join(' · ')}
          </span>
          {status?.folderErrors[folder.id] && (
            <span data-testid="watch-folder-error" className="text-xs text-red-600">
              {failureText(status.folderErrors[folder.id], t)}
            </span>
          )}
          {deleting === folder.id && (
            <div data-testid="watch-delete-confirm" className="flex items-center gap-2 text-xs">
              <span className="flex-1 break-all">
                {t('watch.deleteConfirm')} {folder.sourcePath}
              </span>
              <Button variant="outline" size="sm" onClick={() => setDeleting(null)}>
                {t('watch.cancel')}
              </Button>
              <Button
                variant="destructive"
                size="sm"
                onClick={() =>
                  void run(async () => {
                    setDeleting(null);
                    await invoke(Command.watch_folder_delete, { id: folder.id });
                    load();
                  })
                }
              >
                {t('watch.delete')}
              </Button>
            </div>
          )}
        </div>
      ))}

      {editing && (
        <WatchFolderForm
          folder={editing}
          projects={projects}
          lang={lang}
          busy={busy}
          onChange={setEditing}
          onCancel={() => setEditing(null)}
          onSave={() =>
            void save(editing, () => {
              setEditing(null);
              toast.success(t('watch.saved'));
            })
          }
        />
      )}

      <div data-testid="watch-imports" className="flex flex-col gap-1">
        <div className="flex items-center gap-2">
          <h4 className="flex-1 font-medium">{t('watch.pendingTitle', { n: pendingCount })}</h4>
          {pendingCount > 0 && (
            <Button size="sm" disabled={busy} onClick={() => void processImports(null)}>
              {t('watch.processAll')}
            </Button>
          )}
        </div>
        {imports.length === 0 && <p className="text-xs text-muted-foreground">{t('watch.noImports')}</p>}
        {imports.map((row) => (
          <div key={row.id} data-testid="watch-import" className="flex items-center gap-2 text-xs">
            <span className="flex flex-1 flex-col break-all">
              <span title={row.destPath || row.sourcePath}>{row.fileName}</span>
              {row.status === 'failed' && row.error && (
                <span data-testid="watch-import-error" className="text-red-600">
                  {failureText(row.error, t)}
                </span>
              )}
            </span>
            <span>{t(STATUS_KEYS[row.status] ?? 'watch.status.processing')}</span>
            {row.status === 'pending' && (
              <Button variant="outline" size="sm" disabled={busy} onClick={() => void processImports([row.id])}>
                {t('watch.process')}
              </Button>
            )}
            {row.status === 'failed' && (
              <Button variant="outline" size="sm" title={t('watch.retryHint')} disabled={busy} onClick={() => void retry(row.id)}>
                {t('watch.retry')}
              </Button>
            )}
          </div>
        ))}
      </div>
    </section>
  );
}

interface FormProps {
  folder: WatchFolder;
  projects: { id: string; name: string }[];
  lang: string;
  busy: boolean;
  onChange: (folder: WatchFolder) => void;
  onCancel: () => void;
  onSave: () => void;
}

function WatchFolderForm({ folder, projects, lang, busy, onChange, onCancel, onSave }: FormProps) {
  const { t } = useLanguage();
  const set = (change: Partial<WatchFolder>) => onChange({ ...folder, ...change });
  const pickFolder = async (field: 'sourcePath' | 'destPath') => {
    try {
      const chosen = await invoke(Command.watch_folder_pick, { field, current: folder[field] || null });
      if (chosen) set({ [field]: chosen });
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };
  const pathField = (field: 'sourcePath' | 'destPath', label: string) => (
    <label className="flex flex-col gap-1">
      {label}
      <span className="flex gap-2">
        <input aria-label={label} value={folder[field]} onChange={(event) => set({ [field]: event.target.value })} className="flex-1 rounded-md border px-2 py-1" />
        <Button variant="outline" size="sm" type="button" onClick={() => void pickFolder(field)}>
          …
        </Button>
      </span>
    </label>
  );
  return (
    <div data-testid="watch-form" className="flex flex-col gap-2 rounded-md border px-3 py-2">
      <h4 className="font-medium">{t(folder.id ? 'watch.editTitle' : 'watch.addTitle')}</h4>
      {pathField('sourcePath', t('watch.source'))}
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={folder.includeSubfolders} onChange={(event) => set({ includeSubfolders: event.target.checked })} />
        {t('watch.subfolders')}
      </label>
      {pathField('destPath', t('watch.dest'))}
      <fieldset className="flex flex-col gap-1">
        <legend>{t('watch.mode')}</legend>
        {(['confirm', 'auto'] as const).map((mode) => (
          <label key={mode} className="flex items-start gap-2">
            <input type="radio" name="watch-mode" value={mode} checked={folder.mode === mode} onChange={() => set({ mode })} />
            <span>
              {t(mode === 'auto' ? 'watch.modeAuto' : 'watch.modeConfirm')}
              <span className="block text-xs text-muted-foreground">{t(mode === 'auto' ? 'watch.modeAutoHint' : 'watch.modeConfirmHint')}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <label className="flex flex-col gap-1">
        {t('watch.project')}
        <select aria-label={t('watch.project')} value={folder.projectId ?? ''} onChange={(event) => set({ projectId: event.target.value || null })} className="rounded-md border px-2 py-1">
          <option value="">{t('watch.autoClassify')}</option>
          {projects.map((project) => (
            <option key={project.id} value={project.id}>
              {project.name}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-1">
        {t('watch.language')}
        <select aria-label={t('watch.language')} value={folder.language} onChange={(event) => set({ language: event.target.value })} className="rounded-md border px-2 py-1">
          <option value="">{t('watch.languagePick')}</option>
          {languagesForChoosing(lang, folder.language).map((code) => (
            <option key={code} value={code}>
              {languageName(code, lang)}
            </option>
          ))}
        </select>
      </label>
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" onClick={onCancel}>
          {t('watch.cancel')}
        </Button>
        <Button data-testid="watch-save" size="sm" disabled={busy || !folder.sourcePath.trim() || !folder.language} onClick={onSave}>
          {t('watch.save')}
        </Button>
      </div>
    </div>
  );
}
