// Expert mode: one flag of the pages, kept in the web view's storage. Every reader re-reads it on
// the window event a change dispatches and on the storage event of other tabs.
import { useEffect, useState } from 'react';
import { readLocal, writeLocal } from '../lib/storage';
import { WindowEvent } from '../lib/windowEvents';

export const EXPERT_MODE_KEY = 'tovrinax.expertMode';

export const readExpertMode = (): boolean => readLocal(EXPERT_MODE_KEY) === '1';

export function writeExpertMode(on: boolean): void {
  writeLocal(EXPERT_MODE_KEY, on ? '1' : '0');
  window.dispatchEvent(new CustomEvent(WindowEvent.expertMode, { detail: on }));
}

export function useExpertMode(): boolean {
  const [on, setOn] = useState(readExpertMode);
  useEffect(() => {
    const again = () => setOn(readExpertMode());
    window.addEventListener(WindowEvent.expertMode, again);
    window.addEventListener('storage', again);
    return () => {
      window.removeEventListener(WindowEvent.expertMode, again);
      window.removeEventListener('storage', again);
    };
  }, []);
  return on;
}
