// A dialog opened from a page's own state gives the focus back to what had it, however it closes,
// so a keyboard user goes on from the control that opened it.
import { afterEach, expect, it } from 'vitest';
import { useState } from 'react';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Dialog, DialogContent, DialogTitle } from './dialog';

afterEach(cleanup);

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button">First</button>
      <button type="button" onClick={() => setOpen(true)}>
        Export
      </button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Export</DialogTitle>
          <button type="button" onClick={() => setOpen(false)}>
            Cancel
          </button>
        </DialogContent>
      </Dialog>
    </>
  );
}

it.each([
  ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
  ['its own button', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  // The close control in the corner, named in the interface language.
  ['its close control', () => fireEvent.click(within(screen.getByRole('dialog')).getAllByRole('button').at(-1)!)],
])('takes the focus when it opens and gives it back to its opener when closed by %s', async (_how, close) => {
  render(<Page />);
  const opener = screen.getByRole('button', { name: 'Export' });
  opener.focus();
  fireEvent.click(opener);
  const dialog = await screen.findByRole('dialog');
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
  close();
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  await waitFor(() => expect(document.activeElement).toBe(opener));
});
