// Expert mode: one flag of the pages, kept in the web view's storage. Every reader re-reads it on
// the window event a change dispatches and on the storage event of other tabs.
import { useEffect, useState } from 'react';
import { readLocal, writeLocal } from '../lib/storage';

export const EXPERT_MODE_KEY = 'tovrinax.expertMode';
export const EXPERT_MODE_EVENT = 'tovrinax:expert-mode';

export const readExpertMode = (): boolean => readLocal(EXPERT_MODE_KEY) === '1';

export function writeExpertMode(on: boolean): void {
  writeLocal(EXPERT_MODE_KEY, on ? '1' : '0');
  window.dispatchEvent(new CustomEvent(EXPERT_MODE_EVENT, { detail: on }));
}

export function useExpertMode(): boolean {
  const [on, setOn] = useState(readExpertMode);
  useEffect(() => {
    const again = () => setOn(readExpertMode());
    window.addEventListener(EXPERT_MODE_EVENT, again);
    window.addEventListener('storage', again);
    return () => {
      window.removeEventListener(EXPERT_MODE_EVENT, again);
      window.removeEventListener('storage', again);
    };
  }, []);
  return on;
}
