import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';

const appVersion = vi.fn<() => Promise<string>>();
vi.mock('./bridge', () => ({ appVersion: () => appVersion() }));

const { App } = await import('./App');

afterEach(cleanup);

describe('App', () => {
  it('shows the version the back end reports', async () => {
    appVersion.mockResolvedValue('2.1.9');
    const { container } = render(<App />);

    expect(screen.getByRole('heading').textContent).toBe('Mirola');
    await screen.findByText('2.1.9');
    expect(container.querySelector('#app-version')?.textContent).toBe('2.1.9');
    expect(container.querySelector('#app-error')).toBeNull();
  });

  it('shows the error text when the back end refuses', async () => {
    appVersion.mockRejectedValue(new Error('command `plugin:app|version` failed with HTTP status 401'));
    const { container } = render(<App />);

    const alert = await screen.findByRole('alert');
    expect(alert.id).toBe('app-error');
    expect(alert.textContent).toBe('command `plugin:app|version` failed with HTTP status 401');
    expect(container.querySelector('#app-version')).toBeNull();
  });
});
