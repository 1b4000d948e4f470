// A text pasted into a field as a browser takes it: a field's maxLength keeps only its first
// UTF-16 units, which jsdom leaves to the page.
import { fireEvent } from '@testing-library/react';

export function pasteInto(field: HTMLElement, text: string) {
  const box = field as HTMLInputElement | HTMLTextAreaElement;
  fireEvent.change(box, { target: { value: box.maxLength >= 0 ? text.slice(0, box.maxLength) : text } });
}
