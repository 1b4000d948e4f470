// The fields of a page that a screen reader would read without a name: each as its HTML, so a
// failing test shows which one. A placeholder names a field for the browser's screen reader too.
import { queryAllByRole } from '@testing-library/react';

const FIELD_ROLES = ['textbox', 'searchbox', 'combobox', 'listbox', 'checkbox', 'radio', 'switch', 'slider', 'spinbutton'] as const;

export function unnamedFields(container: HTMLElement = document.body): string[] {
  return FIELD_ROLES.flatMap((role) => queryAllByRole(container, role, { name: '' }))
    .filter((field) => !field.getAttribute('placeholder'))
    .map((field) => field.outerHTML);
}
