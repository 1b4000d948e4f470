// Text fields that hold at most `limit` characters as the back end counts them (code points, see
// lib/chars), where the browser's maxLength counts UTF-16 units and cut a name of emoji or of
// rare Chinese characters at half the length the back end takes. A text that an input method is
// still composing is cut once it is composed, so that the composition is not broken off.
import {
  forwardRef,
  type ChangeEvent,
  type CompositionEvent,
  type InputHTMLAttributes,
  type TextareaHTMLAttributes,
} from 'react';
import { clipChars } from '../lib/chars';

type Limited<Props> = Omit<Props, 'maxLength' | 'onChange' | 'value'> & {
  value: string;
  limit: number;
  /** The field's new text, cut to `limit` characters. */
  onText: (text: string) => void;
};

function composing(event: { nativeEvent: Event }): boolean {
  return (event.nativeEvent as InputEvent).isComposing === true;
}

// The change and composition handlers of either kind of field.
function limitedHandlers<Field extends HTMLInputElement | HTMLTextAreaElement>(
  limit: number,
  onText: (text: string) => void,
  onCompositionEnd: ((event: CompositionEvent<Field>) => void) | undefined,
) {
  return {
    onChange: (event: ChangeEvent<Field>) =>
      onText(composing(event) ? event.target.value : clipChars(event.target.value, limit)),
    onCompositionEnd: (event: CompositionEvent<Field>) => {
      onText(clipChars(event.currentTarget.value, limit));
      onCompositionEnd?.(event);
    },
  };
}

export const LimitedInput = forwardRef<HTMLInputElement, Limited<InputHTMLAttributes<HTMLInputElement>>>(function LimitedInput(
  { limit, onText, onCompositionEnd, ...props },
  ref,
) {
  return <input {...props} ref={ref} {...limitedHandlers(limit, onText, onCompositionEnd)} />;
});

export const LimitedTextarea = forwardRef<HTMLTextAreaElement, Limited<TextareaHTMLAttributes<HTMLTextAreaElement>>>(
  function LimitedTextarea({ limit, onText, onCompositionEnd, ...props }, ref) {
    return <textarea {...props} ref={ref} {...limitedHandlers(limit, onText, onCompositionEnd)} />;
  },
);
