// A yes-or-no question a page asks before it changes something that cannot simply be taken back
// (deleting a term, a meeting or a project, undoing every glossary fix). Closing it counts as no.
import type { ReactNode } from 'react';
import { Button } from './button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from './dialog';

export interface Question {
  title: string;
  text?: ReactNode;
  /** A warning under the text (what the change does not reach). */
  note?: string;
  yes: string;
  no: string;
  /** The yes button in the warning colour. */
  danger?: boolean;
}

export function QuestionDialog({ question, onAnswer, testId }: { question: Question | null; onAnswer: (yes: boolean) => void; testId?: string }) {
  return (
    <Dialog open={question !== null} onOpenChange={(open) => !open && onAnswer(false)}>
      <DialogContent data-testid={testId ?? 'question'} className="max-w-md">
        <DialogHeader>
          <DialogTitle>{question?.title}</DialogTitle>
          <DialogDescription className={question?.text ? undefined : 'sr-only'}>{question?.text ?? question?.title}</DialogDescription>
        </DialogHeader>
        {question?.note && (
          <p data-testid="question-note" className="text-sm text-warm-ink">
            {question.note}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" data-testid="question-no" onClick={() => onAnswer(false)}>
            {question?.no}
          </Button>
          <Button variant={question?.danger ? 'destructive' : 'default'} data-testid="question-yes" onClick={() => onAnswer(true)}>
            {question?.yes}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
