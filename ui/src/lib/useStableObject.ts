import { useMemo } from 'react';

/**
 * `fields` itself while every field keeps its value (compared as React compares dependencies), a
 * new object once one of them changes: a context value whose fields are listed once.
 */
export function useStableObject<T extends object>(fields: T): T {
  // The fields are the dependencies; their keys, and so their count and order, stay the same.
  return useMemo(() => fields, Object.values(fields));
}
