// The file and folder dialogs of a program without windows: the back end asks the main window's
// page for a path ("mirola-file-prompt"), this prompt acknowledges at once and then carries the
// typed path, or for a dialog that takes several files the typed paths one a line (or the
// cancel), back through file_prompt_answer.
import { useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useT } from '../i18n';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { logFailure } from '../lib/failure';
import { AppEvent, Command } from '../bridge/names';

interface FileRequest {
  id: number;
  title: string;
  suggestedName: string;
  /** Several files at once: one path a line. */
  multiple: boolean;
  filters: { name: string; extensions: string[] }[];
}

function readRequest(payload: unknown): FileRequest | null {
  if (!payload || typeof payload !== 'object') return null;
  const { id, title, suggestedName, filters, multiple } = payload as Record<string, unknown>;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) return null;
  return {
    id,
    title: typeof title === 'string' ? title : '',
    suggestedName: typeof suggestedName === 'string' ? suggestedName : '',
    multiple: multiple === true,
    filters: Array.isArray(filters) ? (filters as FileRequest['filters']) : [],
  };
}

/** Mounted once in the main window's frame; only the latest request is shown. */
export function FilePrompt() {
  const t = useT();
  const [request, setRequest] = useState<FileRequest | null>(null);
  const [path, setPath] = useState('');

  useBridgeEvent(AppEvent.mirola_file_prompt, (payload) => {
    const next = readRequest(payload);
    if (!next) return;
    invoke(Command.file_prompt_answer, { id: next.id, seen: true }).catch(logFailure(Command.file_prompt_answer));
    setRequest(next);
    setPath(next.suggestedName);
  });

  const finish = (answer: string | null) => {
    if (!request) return;
    const paths = (answer ?? '').split('\n').map((line) => line.trim()).filter(Boolean);
    const reply = request.multiple && paths.length > 0 ? { id: request.id, paths } : { id: request.id, path: paths[0] ?? null };
    invoke(Command.file_prompt_answer, reply).catch(logFailure(Command.file_prompt_answer));
    setRequest(null);
  };

  const kinds = request?.filters.map((f) => `${f.name} (${f.extensions.map((e) => `.${e}`).join(', ')})`).join(' · ');
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && finish(null)}>
      <DialogContent data-testid="file-prompt">
        <DialogHeader>
          <DialogTitle>{request?.title || t('shell.filePath')}</DialogTitle>
          <DialogDescription>{kinds || t('shell.filePath')}</DialogDescription>
        </DialogHeader>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            finish(path.trim() || null);
          }}
        >
          {request?.multiple ? (
            <textarea
              data-testid="file-prompt-path"
              aria-label={t('shell.filePaths')}
              placeholder={t('shell.filePaths')}
              rows={5}
              className="w-full rounded border px-2 py-1 text-sm"
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
          ) : (
            <input
              data-testid="file-prompt-path"
              aria-label={t('shell.filePath')}
              className="w-full rounded border px-2 py-1 text-sm"
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
          )}
          <DialogFooter className="mt-4">
            <Button type="button" variant="outline" onClick={() => finish(null)}>{t('common.cancel')}</Button>
            <Button type="submit" data-testid="file-prompt-ok" disabled={!path.trim()}>{t('dialog.ok')}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
