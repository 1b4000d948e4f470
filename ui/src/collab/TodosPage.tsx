// The to-do page: the action items of every meeting, open, done or all, grouped by meeting.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { navigate } from '../lib/router';
import { errorText } from '../components/toast';
import { ActionItemRow } from './ActionItemRow';
import { groupByMeeting, type ActionItem } from './collabText';
import { Command } from '../bridge/names';

export const ITEM_FILTERS = ['open', 'done', 'all'] as const;
export type ItemFilter = (typeof ITEM_FILTERS)[number];

export function ItemFilters({ value, onChange }: { value: ItemFilter; onChange: (filter: ItemFilter) => void }) {
  const t = useT();
  return (
    <div className="flex gap-1 text-xs">
      {ITEM_FILTERS.map((filter) => (
        <button
          key={filter}
          type="button"
          aria-pressed={value === filter}
          className={`rounded-full border px-2 py-0.5 ${value === filter ? 'bg-navy text-white' : 'hover:bg-accent'}`}
          onClick={() => onChange(filter)}
        >
          {t(`collabLocal.action.filter.${filter}`)}
        </button>
      ))}
    </div>
  );
}

export function TodosPage() {
  const t = useT();
  const [filter, setFilter] = useState<ItemFilter>('open');
  const [items, setItems] = useState<ActionItem[]>([]);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(() => {
    invoke(Command.action_items_list, { meetingId: null, status: filter }).then(
      (list) => {
        setItems(list);
        setError(null);
      },
      (failure) => setError(errorText(failure)),
    );
  }, [filter]);
  useEffect(load, [load]);

  return (
    <div data-testid="todos-page" className="mx-auto flex max-w-3xl flex-col gap-4 px-8 py-8">
      <div>
        <h1 className="text-2xl font-bold text-navy">{t('collabLocal.todos.title')}</h1>
        <p className="text-sm text-muted-foreground">{t('collabLocal.todos.hint')}</p>
      </div>
      <ItemFilters value={filter} onChange={setFilter} />
      {error && <p className="text-sm text-red-600">{error}</p>}
      {items.length === 0 && <p className="text-sm text-muted-foreground">{t('collabLocal.todos.empty')}</p>}
      {groupByMeeting(items, t('ask.s4')).map((group) => (
        <section key={group.meetingId} data-testid="todos-group" className="flex flex-col gap-1">
          <button
            type="button"
            className="self-start font-semibold text-navy hover:underline"
            onClick={() => navigate(`/meeting-details?id=${encodeURIComponent(group.meetingId)}`)}
          >
            {group.title}
          </button>
          {group.items.map((item) => (
            <ActionItemRow key={item.id} item={item} onChanged={load} />
          ))}
        </section>
      ))}
    </div>
  );
}
