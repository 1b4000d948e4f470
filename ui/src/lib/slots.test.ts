import { describe, expect, it } from 'vitest';
import { registerSlot, slotEntries } from './slots';

describe('extension slots', () => {
  it('lists entries by order, then id, and takes one out again', () => {
    const render = () => null;
    const offB = registerSlot('rightTab', { id: 'b', render });
    registerSlot('rightTab', { id: 'a', render });
    registerSlot('rightTab', { id: 'z', order: 50, render });
    expect(slotEntries('rightTab').map((e) => e.id)).toEqual(['z', 'a', 'b']);
    offB();
    expect(slotEntries('rightTab').map((e) => e.id)).toEqual(['z', 'a']);
    expect(slotEntries('askPane')).toEqual([]);
  });
});
