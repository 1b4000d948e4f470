// The meeting's classification under its statistics: the project it was filed into on its own
// (with "not this one"), the project the classifier suggests (put it there, or no), the meeting
// type, and its tags with adding and removing. Read again after every answer and on
// "classify-updated"; hidden while it cannot be read.
import { FolderInput, Plus, Sparkles, Tag, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke, type CommandName } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { LimitedInput } from '../components/LimitedText';
import { AppEvent, Command, type MeetingClassification } from '../bridge/names';

const AUTO_SOURCES = ['auto', 'llm', 'rule'];
const small = 'shrink-0 rounded border px-1.5 py-0.5 hover:bg-accent';

export function ClassificationBar({ meetingId }: { meetingId: string }) {
  const t = useT();
  const [view, setView] = useState<MeetingClassification | null>(null);
  const [adding, setAdding] = useState<string | null>(null);

  const load = useCallback(() => {
    invoke(Command.classify_get, { meetingId }).then(
      (answer) => setView(answer ?? null),
      () => setView(null),
    );
  }, [meetingId]);
  useEffect(load, [load]);
  useBridgeEvent(AppEvent.classify_updated, load);

  if (!view) return null;

  const act = async (command: CommandName, args: Record<string, unknown>, done?: () => void) => {
    try {
      await invoke(command, { meetingId, ...args });
      done?.();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      load();
    }
  };

  const autoFiled = !!view.projectSource && AUTO_SOURCES.includes(view.projectSource);
  const typeByHand = view.typeSource === 'manual';
  const addTag = () => {
    const name = adding?.trim();
    if (!name) return;
    setAdding('');
    void act(Command.tag_add, { name });
  };

  return (
    <div data-testid="classification-bar" className="flex flex-col gap-1.5 rounded-md border px-2 py-1.5 text-xs">
      {autoFiled && (
        <div data-testid="classify-auto-filed" className="flex flex-wrap items-center gap-2">
          <FolderInput className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
          <span className="min-w-0 flex-1" title={view.projectReason ?? undefined}>
            {t('classify.autoFiled')}
          </span>
          <button type="button" data-testid="classify-not-this" className={small} onClick={() => void act(Command.classify_reject, {})}>
            {t('classify.notThis')}
          </button>
        </div>
      )}
      {view.suggestedProjectId && view.suggestedProjectName && (
        <div data-testid="classify-suggestion" className="flex flex-wrap items-center gap-2 rounded bg-amber-50 px-1 py-0.5 text-amber-900">
          <Sparkles className="h-3.5 w-3.5 shrink-0" />
          <span className="min-w-0 flex-1" title={view.suggestedReason ?? undefined}>
            {t('classify.maybe', { name: view.suggestedProjectName })}
          </span>
          <button type="button" data-testid="classify-put-in" className={small} onClick={() => void act(Command.classify_answer_suggestion, { accept: true })}>
            {t('classify.putIn')}
          </button>
          <button type="button" data-testid="classify-no" className={small} onClick={() => void act(Command.classify_answer_suggestion, { accept: false })}>
            {t('classify.no')}
          </button>
        </div>
      )}
      <label className="flex items-center gap-2">
        <span className="shrink-0 text-muted-foreground">{t('classify.type')}</span>
        <select
          data-testid="classify-type"
          value={view.meetingType ?? ''}
          title={view.meetingType && !typeByHand ? t('classify.typeAuto') : undefined}
          onChange={(event) => void act(Command.classify_set_type, { typeId: event.target.value }, () => toast.info(t('classify.typeChanged')))}
          className="min-w-0 flex-1 rounded border bg-white px-1 py-0.5"
        >
          {!view.meetingType && <option value="">{t('classify.typeUnknown')}</option>}
          {view.types.map((type) => (
            <option key={type.id} value={type.id}>
              {type.name}
            </option>
          ))}
        </select>
        {view.meetingType && !typeByHand && (
          <span data-testid="classify-type-auto" title={t('classify.typeAuto')} aria-label={t('classify.typeAuto')}>
            <Sparkles className="h-3 w-3 text-navy" />
          </span>
        )}
      </label>
      <div data-testid="classify-tags" className="flex flex-wrap items-center gap-1">
        <Tag className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
        {view.tags.map((tag) => (
          <span
            key={tag.name}
            data-testid="classify-tag"
            data-source={tag.source}
            title={tag.source === 'auto' ? t('classify.tagAuto') : undefined}
            className={cn('flex items-center gap-0.5 rounded-full border px-1.5 py-0.5', tag.source === 'auto' ? 'border-navy/30 bg-navy-soft text-navy' : 'bg-white')}
          >
            #{tag.name}
            <button
              type="button"
              data-testid="classify-tag-remove"
              title={t('classify.removeTag')}
              aria-label={`${t('classify.removeTag')}${t('v19.colon')}${tag.name}`}
              className="rounded-full hover:bg-black/10"
              onClick={() => void act(Command.tag_remove, { name: tag.name })}
            >
              <X className="h-3 w-3" />
            </button>
          </span>
        ))}
        {adding === null ? (
          <button type="button" data-testid="classify-add-tag" className="flex items-center gap-0.5 rounded-full border border-dashed px-1.5 py-0.5 hover:bg-accent" onClick={() => setAdding('')}>
            <Plus className="h-3 w-3" />
            {t('classify.addTag')}
          </button>
        ) : (
          <LimitedInput
            autoFocus
            data-testid="classify-tag-input"
            value={adding}
            limit={40}
            aria-label={t('classify.addTag')}
            placeholder={t('classify.addTag')}
            onText={setAdding}
            onKeyDown={(event) => {
              if (event.key === 'Enter') addTag();
              if (event.key === 'Escape') setAdding(null);
            }}
            onBlur={() => setAdding(null)}
            className="w-28 rounded-full border px-2 py-0.5"
          />
        )}
      </div>
    </div>
  );
}
