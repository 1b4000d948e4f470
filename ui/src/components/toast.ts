// The toast service of the main window. Error and warning toasts pass their title and
// description through the technical-text filter before they are shown.
import type { ReactNode } from 'react';
import { toast as sonner, type ExternalToast } from 'sonner';
import { translateActiveMessage } from '../i18n';
import { failureText } from '../i18n/failure';
import { filterTechnicalText } from '../lib/technicalText';

type Options = ExternalToast & { description?: ReactNode };

function filtered(title: ReactNode, options: Options = {}): [ReactNode, Options] {
  const { title: t, description } = filterTechnicalText(title, options.description, translateActiveMessage('v187.err.generic'));
  return [t, { ...options, description }];
}

export const toast = {
  success: (title: ReactNode, options?: Options) => sonner.success(title, options),
  info: (title: ReactNode, options?: Options) => sonner.info(title, options),
  message: (title: ReactNode, options?: Options) => sonner.message(title, options),
  loading: (title: ReactNode, options?: Options) => sonner.loading(title, options),
  error: (title: ReactNode, options?: Options) => sonner.error(...filtered(title, options)),
  warning: (title: ReactNode, options?: Options) => sonner.warning(...filtered(title, options)),
  dismiss: (id?: string | number) => sonner.dismiss(id),
};

/** The sentence a page shows for a failure, whatever was thrown (see `failure.ts`). */
export function errorText(error: unknown): string {
  return failureText(error);
}
