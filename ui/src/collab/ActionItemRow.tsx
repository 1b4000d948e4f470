// One action item: its check box, text, owner, due date (red once overdue), origin, note and delete.
// The note is where a summary's due that is no calendar day ("Fällig: bis Freitag") is kept, so
// it shows under the item: without it the item would look as if no one had said when it is due.
import { Check, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import { useDateFormat, useT } from '../i18n';
import { isOverdue, type ActionItem } from './collabText';
import { useLocalDay } from '../lib/useLocalDay';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

export function ActionItemRow({ item, showMeeting, onChanged }: { item: ActionItem; showMeeting?: boolean; onChanged: () => void }) {
  const t = useT();
  const { date } = useDateFormat();
  const done = item.status === 'done';
  const overdue = isOverdue(item, useLocalDay());
  const toggle = async () => {
    await invoke(Command.action_item_update, { id: item.id, patch: { status: done ? 'open' : 'done' } });
    onChanged();
  };
  const remove = async () => {
    await invoke(Command.action_item_delete, { id: item.id });
    onChanged();
  };
  return (
    <div data-testid="action-item" data-status={item.status} className="group flex items-start gap-2 rounded px-1 py-1 hover:bg-accent/50">
      <button
        type="button"
        role="checkbox"
        aria-checked={done}
        aria-label={t(done ? 'collabLocal.action.reopen' : 'collabLocal.action.complete')}
        title={t(done ? 'collabLocal.action.reopen' : 'collabLocal.action.complete')}
        className={`mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border ${done ? 'border-navy bg-navy text-white' : 'border-slate-400'}`}
        onClick={() => void toggle().catch(logFailure('The action item toggle'))}
      >
        {done && <Check className="h-3 w-3" />}
      </button>
      <div className="min-w-0 flex-1 text-sm">
        <p className={`break-words ${done ? 'text-muted-foreground line-through' : ''}`}>{item.text}</p>
        <p className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
          {item.ownerName && (
            <span>
              {t('collabLocal.action.owner')}
              {t('v19.colon')}
              {item.ownerName}
            </span>
          )}
          {item.dueDate && (
            <span data-testid="action-item-due" className={overdue ? 'font-semibold text-red-600' : ''}>
              {t('collabLocal.action.due')}
              {t('v19.colon')}
              {date(item.dueDate)}
              {overdue && t('v19.paren', { text: t('collabLocal.action.overdue') })}
            </span>
          )}
          {item.source === 'ai' && <span>{t('collabLocal.action.fromSummary')}</span>}
          {showMeeting && item.meetingTitle && <span>{item.meetingTitle}</span>}
        </p>
        {item.note?.trim() && (
          <p data-testid="action-item-note" dir="auto" className="whitespace-pre-wrap break-words text-xs text-muted-foreground">
            {item.note}
          </p>
        )}
      </div>
      <button
        type="button"
        title={t('collabLocal.delete')}
        className="opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
        onClick={() => void remove().catch(logFailure('The action item removal'))}
      >
        <Trash2 className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
