// The yes/no question the back end asks before an action takes effect (going online, sharing
// more widely), and the message dialogs a page asks for when no desktop window can show them. The
// back end decides and waits; this dialog only carries the user's answer back. It speaks the
// language of the texts it was given, its close control included.
import { useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { toast } from '../components/toast';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { isUiLanguage, translateMessage, useLanguage, type UiLanguage } from '../i18n';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command } from '../bridge/names';

export interface ConfirmRequest {
  id: number;
  body: string;
  yes: string;
  /** Null for a message with one button. */
  cancel: string | null;
  /** The language of the texts, when the asker names it; else the page's. */
  lang: UiLanguage | null;
}

function readRequest(payload: unknown): ConfirmRequest | null {
  if (!payload || typeof payload !== 'object') return null;
  const { id, body, yes, cancel, lang } = payload as Record<string, unknown>;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) return null;
  if (typeof body !== 'string' || typeof yes !== 'string') return null;
  if (typeof cancel !== 'string' && cancel !== null) return null;
  return { id, body, yes, cancel, lang: isUiLanguage(lang) ? lang : null };
}

/** The first paragraph is the title; the rest, blank lines kept, is the explanation. */
export function splitBody(body: string): { title: string; text: string | null } {
  const cut = body.indexOf('\n\n');
  if (cut < 0) return { title: body, text: null };
  return { title: body.slice(0, cut), text: body.slice(cut + 2) };
}

/** Mounted once in the main window's frame; only the latest question is shown. */
export function ConfirmDialog() {
  const { lang: pageLanguage } = useLanguage();
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const shown = useRef<ConfirmRequest | null>(null);
  const show = (next: ConfirmRequest | null) => {
    shown.current = next;
    setRequest(next);
  };

  useBridgeEvent(AppEvent.mirola_confirm, (payload) => {
    const next = readRequest(payload);
    if (!next) {
      console.warn('Ignoring a malformed confirmation request', payload);
      return;
    }
    show(next);
    // The back end waits for the user only once a page says it shows the question.
    invoke(Command.confirm_answer, { id: next.id, seen: true }).catch((error) => console.warn('Could not acknowledge the confirmation', error));
  });

  // Answered on another page of the main window: the buttons here would no longer count.
  useBridgeEvent(AppEvent.mirola_confirm_answered, (payload) => {
    if (shown.current && shown.current.id === payload.id) show(null);
  });

  // The dialog goes first so a second click or Escape cannot answer the same question again. An
  // answer to a question that reached the back end after its wait ended changed nothing: the user
  // is told so (a message with one button asked for nothing).
  const answer = (yes: boolean) => {
    const asked = shown.current;
    if (!asked) return;
    show(null);
    invoke(Command.confirm_answer, { id: asked.id, yes })
      .then((told) => {
        if (asked.cancel !== null && told && typeof told === 'object' && (told as { tooLate?: unknown }).tooLate === true)
          toast.warning(translateMessage(asked.lang ?? pageLanguage, 'confirm.tooLate'));
      })
      .catch((error) => console.warn('Could not answer the confirmation', error));
  };

  const parts = request ? splitBody(request.body) : null;
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && answer(false)}>
      {request && parts && (
        // A new question gets fresh content, so focus starts on the cancel button again.
        <DialogContent
          key={request.id}
          data-testid="confirm-dialog"
          className="max-h-[85vh] max-w-md overflow-y-auto"
          closeLabel={translateMessage(request.lang ?? pageLanguage, 'x151.close')}
          {...(parts.text === null ? { 'aria-describedby': undefined } : {})}
        >
          <DialogHeader>
            <DialogTitle className="break-words pr-6 leading-snug">{parts.title}</DialogTitle>
            {parts.text !== null && (
              <DialogDescription className="whitespace-pre-wrap break-words">{parts.text}</DialogDescription>
            )}
          </DialogHeader>
          <DialogFooter className="flex-row flex-wrap justify-end gap-2 sm:space-x-0">
            {request.cancel !== null && (
              <Button type="button" variant="outline" data-testid="confirm-cancel" onClick={() => answer(false)}>
                {request.cancel}
              </Button>
            )}
            <Button type="button" data-testid="confirm-yes" onClick={() => answer(true)}>
              {request.yes}
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
