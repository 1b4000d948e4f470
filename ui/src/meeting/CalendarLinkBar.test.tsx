// The calendar bar of a meeting: hidden with nothing to show, the linked event with its attendees,
// the pick list without the linked occurrence, linking and unlinking through the back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { CalendarLinkBar } = await import('./CalendarLinkBar');
const { LanguageProvider } = await import('../i18n');

const event = (uid: string, start: string, end: string, title: string, allDay = false) => ({
  calendarId: 'cal-1', calendarName: 'Team', color: '#10b981', uid, start, end, allDay, recurring: false, title,
  attendees: [], location: null, busy: true, status: 'recorded', meetingId: null, projectId: null, projectName: null,
});
const standup = event('standup', '2026-12-14T09:00:00Z', '2026-12-14T09:30:00Z', 'Stand-up');
const review = event('review', '2026-12-14T09:30:00Z', '2026-12-14T10:00:00Z', 'Review');

function mount() {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider><CalendarLinkBar meetingId="m1" /></LanguageProvider>);
}
const linkCalls = () => bridge.calls.filter((c) => c.command === Command.calendar_set_meeting_link).map((c) => c.args);
const time = (iso: string) => new Date(iso).toTimeString().slice(0, 5);

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = { calendar_set_meeting_link: null };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('calendar link bar', () => {
  it('stays hidden without a link or a candidate', async () => {
    bridge.answers.calendar_meeting_link = { link: null, dismissed: false, candidates: [] };
    mount();
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.calendar_meeting_link)).toBe(true));
    expect(screen.queryByTestId('calendar-link-bar')).toBeNull();
  });

  it('offers the one candidate, links it, and then has nothing to change to', async () => {
    let linked = false;
    bridge.answers.calendar_meeting_link = () => ({
      link: linked ? { uid: 'standup', start: '2026-12-14T17:00:00+08:00', title: 'Stand-up', attendees: ['Ann', 'Bo'] } : null,
      dismissed: false,
      candidates: [standup],
    });
    bridge.answers.calendar_set_meeting_link = () => {
      linked = true;
      return null;
    };
    mount();
    expect((await screen.findByTestId('calendar-link-bar')).textContent).toContain('A calendar event matches this meeting.');
    fireEvent.click(screen.getByRole('button', { name: 'Link to an event' }));
    expect(screen.getByTestId('calendar-link-candidates').textContent).toBe(`12/14${time(standup.start)}–${time(standup.end)}Stand-up`);
    fireEvent.click(screen.getByRole('button', { name: /Stand-up/ }));
    await waitFor(() => expect(screen.getByTestId('calendar-link-text').textContent).toBe('Event: Stand-up · Attendees: Ann, Bo'));
    expect(linkCalls()).toEqual([{ meetingId: 'm1', uid: 'standup', start: standup.start }]);
    // The linked occurrence, written in another offset, is the only candidate: nothing to change to.
    expect(screen.queryByRole('button', { name: 'Change' })).toBeNull();
    expect(screen.queryByTestId('calendar-link-candidates')).toBeNull();
  });

  it('lists the other candidates to change to, unlinks, and reads again on a calendar update', async () => {
    bridge.answers.calendar_meeting_link = {
      link: { uid: 'standup', start: standup.start, title: 'Stand-up', attendees: [] },
      dismissed: false,
      candidates: [standup, review, event('offsite', '2026-12-14T00:00:00Z', '2026-12-15T00:00:00Z', 'Offsite', true)],
    };
    mount();
    expect((await screen.findByTestId('calendar-link-text')).textContent).toBe('Event: Stand-up');
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    const titles = [...screen.getByTestId('calendar-link-candidates').querySelectorAll('button')].map((b) => b.textContent);
    expect(titles).toEqual([`12/14${time(review.start)}–${time(review.end)}Review`, '12/14All dayOffsite']);
    fireEvent.click(screen.getByRole('button', { name: 'Unlink' }));
    await waitFor(() => expect(linkCalls()).toEqual([{ meetingId: 'm1', uid: null, start: null }]));

    bridge.answers.calendar_meeting_link = { link: null, dismissed: true, candidates: [standup, review] };
    await act(async () => emitEvent(AppEvent.calendar_updated, 'm1'));
    await waitFor(() => expect(screen.getByTestId('calendar-link-bar').textContent).toContain('Several calendar events are near this meeting.'));
  });

  it('writes an event without a title as the calendar page does, linked and in the pick list', async () => {
    bridge.answers.calendar_meeting_link = {
      link: { uid: 'blank', start: standup.start, title: '', attendees: [] },
      dismissed: false,
      candidates: [event('blank', standup.start, standup.end, ''), event('other', review.start, review.end, '')],
    };
    mount();
    expect((await screen.findByTestId('calendar-link-text')).textContent).toBe('Event: (no title)');
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(screen.getByTestId('calendar-link-candidates').textContent).toBe(`12/14${time(review.start)}–${time(review.end)}(no title)`);
  });

  it('shows a refused link as a notice and keeps the bar', async () => {
    bridge.answers.calendar_meeting_link = { link: null, dismissed: false, candidates: [review] };
    bridge.answers.calendar_set_meeting_link = () => {
      throw new Error('找不到這個活動（行事曆可能已更新）');
    };
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Link to an event' }));
    fireEvent.click(screen.getByRole('button', { name: /Review/ }));
    await waitFor(() => expect(linkCalls()).toHaveLength(1));
    expect(screen.getByTestId('calendar-link-bar')).toBeTruthy();
  });
});
