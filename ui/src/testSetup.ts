// Runs before every UI test file: the waits of waitFor and findBy are stretched by the run's
// slowdown like the tests' own limits (vite.config.ts).
import { configure } from '@testing-library/react';
import { inject } from 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    slowdown: number;
  }
}

configure({ asyncUtilTimeout: 1000 * inject('slowdown') });
