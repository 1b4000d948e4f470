// The meeting's transcript trash: deleted lines, newest first, to restore or delete for good, one
// by one, as a selection, or all entries older than thirty days.
import { RotateCcw, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { invoke } from '../bridge';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { askBeforeGoingOn } from '../config/misc';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { clock } from './logic';
import { daysSinceDeleted, TRASH_PURGE_DAYS, trashEntriesOlderThan } from './transcriptEditing';
import { Command, type TranscriptTrashItem } from '../bridge/names';

export interface TranscriptTrashDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  entries: TranscriptTrashItem[];
  meetingId: string;
  onChange: () => Promise<void>;
}

export function TranscriptTrashDialog({ open, onOpenChange, entries, meetingId, onChange }: TranscriptTrashDialogProps) {
  const t = useT();
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const old = trashEntriesOlderThan(entries, TRASH_PURGE_DAYS);
  const chosen = entries.filter((entry) => selected.has(entry.id)).map((entry) => entry.id);
  const allChosen = entries.length > 0 && chosen.length === entries.length;

  const restore = async (ids: number[]) => {
    try {
      const count = await invoke(Command.transcript_trash_restore, { ids });
      setSelected(new Set());
      await onChange();
      toast.success(t('trash.s1', { n: count }));
    } catch (error) {
      toast.error(t('trash.s2', { v1: errorText(error) }));
    }
  };
  const purge = async (ids: number[]) => {
    if (!(await askBeforeGoingOn(t('trash.s3', { n: ids.length })))) return;
    try {
      await invoke(Command.transcript_trash_purge, { ids });
      setSelected(new Set());
      await onChange();
    } catch (error) {
      toast.error(t('trash.s4', { v1: errorText(error) }));
    }
  };
  const purgeOld = async () => {
    if (!(await askBeforeGoingOn(t('trash.s5', { v1: TRASH_PURGE_DAYS, n: old.length })))) return;
    try {
      await invoke(Command.transcript_trash_purge_old, { meetingId, days: TRASH_PURGE_DAYS });
      await onChange();
    } catch (error) {
      toast.error(t('trash.s4', { v1: errorText(error) }));
    }
  };
  const toggle = (id: number) =>
    setSelected((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="trash-dialog" className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{t('trashUi.x1', { n: entries.length })}</DialogTitle>
          <DialogDescription>{t('trash.s6')}</DialogDescription>
        </DialogHeader>
        {entries.length === 0 ? (
          <p className="py-4 text-sm text-muted-foreground">{t('trash.s7')}</p>
        ) : (
          <>
            <div className="flex flex-wrap items-center gap-2 text-xs">
              <button type="button" data-testid="trash-restore-selected" disabled={chosen.length === 0} className="rounded border px-2 py-1 disabled:opacity-50" onClick={() => void restore(chosen)}>
                {t('trashUi.x2')}
              </button>
              <button type="button" disabled={chosen.length === 0} className="rounded border px-2 py-1 disabled:opacity-50" onClick={() => void purge(chosen)}>
                {t('trashUi.x3')}
              </button>
              <button type="button" className="rounded px-2 py-1 underline" onClick={() => setSelected(allChosen ? new Set() : new Set(entries.map((entry) => entry.id)))}>
                {t(allChosen ? 'trashUi.x4' : 'trashUi.x5')}
              </button>
              <button
                type="button"
                disabled={old.length === 0}
                title={t('trash.s8', { v1: TRASH_PURGE_DAYS })}
                className="ml-auto rounded border px-2 py-1 disabled:opacity-50"
                onClick={() => void purgeOld()}
              >
                {t('trashUi.x6', { d: TRASH_PURGE_DAYS, n: old.length })}
              </button>
            </div>
            <ul className="max-h-96 overflow-y-auto text-sm">
              {entries.map((entry) => {
                const days = daysSinceDeleted(entry.deletedAt);
                return (
                  <li key={entry.id} data-testid="trash-entry" className="flex items-center gap-2 border-b py-1.5">
                    <input type="checkbox" aria-label={entry.text} checked={selected.has(entry.id)} onChange={() => toggle(entry.id)} />
                    <span className="w-14 shrink-0 tabular-nums text-xs text-muted-foreground">{entry.audioStartTime === null ? '' : clock(entry.audioStartTime)}</span>
                    <span className="min-w-0 flex-1 truncate">{entry.text}</span>
                    <span className="shrink-0 text-xs text-muted-foreground">{days === 0 ? t('trashUi.x7') : t('trashUi.x8', { n: days })}</span>
                    <button type="button" data-testid="trash-restore" title={t('trash.s9')} aria-label={t('trash.s9')} onClick={() => void restore([entry.id])}>
                      <RotateCcw className="h-4 w-4" />
                    </button>
                    <button type="button" title={t('trash.s10')} aria-label={t('trash.s10')} onClick={() => void purge([entry.id])}>
                      <Trash2 className="h-4 w-4" />
                    </button>
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
