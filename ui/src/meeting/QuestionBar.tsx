// The question bar at the bottom of the meeting page. A question travels as a window event, so
// other parts of the page can ask too; the page hands the meeting's questions to its question pane.
import { Send } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { WindowEvent } from '../lib/windowEvents';

export interface PendingQuestion {
  question: string;
  /** When it was asked, so the same question asked twice is asked twice. */
  at: number;
}

/** The last question asked about the meeting; `onAsked` runs for each one. */
export function useAskedQuestion(meetingId: string, onAsked: () => void): PendingQuestion | null {
  const [pending, setPending] = useState<PendingQuestion | null>(null);
  const asked = useRef(onAsked);
  asked.current = onAsked;
  useEffect(() => {
    const onAsk = (event: Event) => {
      const detail = (event as CustomEvent<{ meetingId?: string; question?: string }>).detail;
      if (detail?.meetingId !== meetingId || !detail.question) return;
      asked.current();
      setPending({ question: detail.question, at: Date.now() });
    };
    window.addEventListener(WindowEvent.askMeeting, onAsk);
    return () => window.removeEventListener(WindowEvent.askMeeting, onAsk);
  }, [meetingId]);
  return pending;
}

export function QuestionBar({ meetingId }: { meetingId: string }) {
  const t = useT();
  const [question, setQuestion] = useState('');
  const ask = (text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    window.dispatchEvent(new CustomEvent(WindowEvent.askMeeting, { detail: { meetingId, question: trimmed } }));
    setQuestion('');
  };
  return (
    <form
      data-testid="question-bar"
      className="flex items-center gap-2 border-t bg-white px-6 py-2"
      onSubmit={(event) => {
        event.preventDefault();
        ask(question);
      }}
    >
      <input
        value={question}
        onChange={(event) => setQuestion(event.target.value)}
        placeholder={t('v20.meeting.ask')}
        className="min-w-0 flex-1 rounded-full border px-3 py-1.5 text-sm"
      />
      {(['v20.meeting.chip1', 'v20.home.chip3'] as const).map((chip) => (
        <button key={chip} type="button" className="hidden rounded-full border px-2 py-1 text-xs text-muted-foreground hover:bg-accent lg:block" onClick={() => ask(t(chip))}>
          {t(chip)}
        </button>
      ))}
      <button type="submit" className="rounded-full bg-navy p-1.5 text-white" aria-label={t('v20.meeting.ask')}>
        <Send className="h-4 w-4" />
      </button>
    </form>
  );
}
