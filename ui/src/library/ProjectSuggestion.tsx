// The notice in the Unfiled group that offers the first project suggestion: unfiled meetings that
// share a tag or a title word, made into a project under the proposed or a typed name, or declined
// for good.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

interface Suggestion {
  name: string;
  meetingIds: string[];
  titles: string[];
  reason: string;
}

const smallButton = 'rounded-md border px-2 py-0.5 text-xs hover:bg-accent';

export function ProjectSuggestionNotice({ refreshKey, onCreated }: { refreshKey: number; onCreated: () => void }) {
  const t = useT();
  const [list, setList] = useState<Suggestion[]>([]);
  const [naming, setNaming] = useState<string | null>(null);
  useEffect(() => {
    invoke(Command.classify_project_suggestions).then(setList, () => undefined);
  }, [refreshKey]);
  const first = list[0];
  if (!first) return null;
  const drop = () => {
    setList((rest) => rest.slice(1));
    setNaming(null);
  };
  const create = async (name: string) => {
    try {
      await invoke(Command.classify_create_project_from_suggestion, { name, meetingIds: first.meetingIds });
      toast.success(t('classify.suggest.created', { name }));
      drop();
      onCreated();
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const decline = () => {
    void invoke(Command.classify_dismiss_project_suggestion, { meetingIds: first.meetingIds }).catch(logFailure(Command.classify_dismiss_project_suggestion));
    drop();
  };
  return (
    <div data-testid="project-suggestion" className="mx-2 my-1 rounded-md border bg-navy-soft px-2 py-2 text-xs">
      <p>{t('classify.suggest.text', { n: first.meetingIds.length, name: first.name })}</p>
      <ul className="my-1 list-disc pl-4 text-muted-foreground">
        {first.titles.slice(0, 4).map((title, i) => (
          <li key={i} className="truncate">{title}</li>
        ))}
      </ul>
      {naming === null ? (
        <div className="flex gap-1">
          <button type="button" className={smallButton} onClick={() => void create(first.name)}>{t('classify.suggest.create')}</button>
          <button type="button" className={smallButton} onClick={() => setNaming(first.name)}>{t('classify.suggest.rename')}</button>
          <button type="button" className={smallButton} onClick={decline}>{t('classify.suggest.no')}</button>
        </div>
      ) : (
        <input autoFocus aria-label={t('classify.suggest.rename')} className="w-full rounded-md border px-2 py-0.5"
          value={naming}
          onChange={(event) => setNaming(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && naming.trim()) void create(naming.trim());
            if (event.key === 'Escape') setNaming(null);
          }} />
      )}
    </div>
  );
}
