// The pages of the main area that this bundle draws itself.
import { CalendarDays, Clock, Tag, Users } from 'lucide-react';
import { useEffect } from 'react';
import { NOT_FOUND_CODE } from '../lib/routes';
import { useT } from '../i18n';
import { SAMPLE_NOTES } from './notes';

export function NotFoundPage() {
  const t = useT();
  // The page file's own title is the English one; the window says it in the interface language.
  const title = `${NOT_FOUND_CODE}: ${t('notFound.text')}`;
  useEffect(() => {
    const previous = document.title;
    document.title = title;
    return () => {
      document.title = previous;
    };
  }, [title]);
  return (
    <div data-testid="not-found" className="flex h-full min-h-[60vh] items-center justify-center">
      <div className="flex items-center gap-5">
        <h1 className="border-r border-foreground/30 pr-5 text-2xl font-medium">{NOT_FOUND_CODE}</h1>
        <h2 className="text-sm">{t('notFound.text')}</h2>
      </div>
    </div>
  );
}

export function NotePage({ id }: { id: string }) {
  const note = SAMPLE_NOTES[id];
  if (!note) return <NotFoundPage />;
  return (
    <article data-testid="note-page" className="mx-auto max-w-3xl px-8 py-10">
      <h1 className="text-3xl font-bold text-navy">{note.title}</h1>
      <p className="mt-3 flex flex-wrap items-center gap-4 text-sm text-muted-foreground">
        <span className="flex items-center gap-1">
          <CalendarDays className="h-4 w-4" />
          {note.date}
        </span>
        {note.time && (
          <span data-testid="note-time" className="flex items-center gap-1">
            <Clock className="h-4 w-4" />
            {note.time}
          </span>
        )}
        {note.attendees && (
          <span data-testid="note-attendees" className="flex items-center gap-1">
            <Users className="h-4 w-4" />
            {note.attendees.join(', ')}
          </span>
        )}
      </p>
      <div className="mt-3 flex flex-wrap gap-2">
        {note.tags.map((tag) => (
          <span key={tag} data-testid="note-tag" className="flex items-center gap-1 rounded-full bg-navy-soft px-3 py-1 text-xs text-navy">
            <Tag className="h-3 w-3" />
            {tag}
          </span>
        ))}
      </div>
      <div className="prose prose-sm mt-6 max-w-none" dangerouslySetInnerHTML={{ __html: note.body }} />
    </article>
  );
}

export { HomePage } from '../home/HomePage';

