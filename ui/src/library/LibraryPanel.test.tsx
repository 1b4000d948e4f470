// The meeting library as a user sees it, over the shared fake bridge and the real meeting list,
// recording state and texts (English): the day's meetings, search, the tag filter, the selection
// mode, the row menu (rename, move, delete), the view by project, and the empty and failed states.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { WindowEvent } from '../lib/windowEvents';
import { AppEvent, Command } from '../bridge/names';
import { formatDateParts } from '../i18n/dates';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const toasts: { kind: string; title: ReactNode; description?: ReactNode }[] = [];
vi.mock('../components/toast', () => {
  const show = (kind: string) => (title: ReactNode, options?: { description?: ReactNode }) =>
    void toasts.push(options?.description ? { kind, title, description: options.description } : { kind, title });
  return {
    toast: { success: show('success'), info: show('info'), message: show('message'), error: show('error'), warning: show('warning'), dismiss: () => {} },
    errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
  };
});

const { LibraryPanel } = await import('./LibraryPanel');
const { LanguageProvider } = await import('../i18n');
const { SidebarProvider } = await import('../meetings/SidebarProvider');
const { RecordingStateProvider } = await import('../recording/RecordingState');
const { ImportDialogProvider } = await import('../importing/ImportDialogContext');
const { ConfigProvider } = await import('../config/ConfigContext');

/** Today at `hour` o'clock, local time, as the back end writes it. */
const today = (hour: number) => {
  const at = new Date();
  at.setHours(hour, 0, 0, 0);
  return at.toISOString();
};
const lastMonth = () => {
  const at = new Date();
  at.setMonth(at.getMonth() - 1, 10);
  return at.toISOString();
};

const MEETINGS = [
  { id: 'm1', title: 'Budget review', created_at: today(9) },
  { id: 'm2', title: 'Design sync', created_at: today(11) },
  { id: 'm3', title: 'Old planning', created_at: lastMonth() },
];
const PROJECTS = [{ id: 'p1', name: 'Finance', meetingIds: ['m1'], openItems: 0, lastError: null }];

function answer(extra: Record<string, unknown> = {}) {
  bridge.answers = {
    api_get_meetings: MEETINGS,
    project_list: PROJECTS,
    meeting_durations: { m1: 1800 },
    meeting_work_status: {},
    get_recording_state: { is_recording: false },
    tag_list_all: [],
    ...extra,
  };
}

async function openLibrary() {
  render(
    <LanguageProvider>
      <ConfigProvider>
      <RecordingStateProvider>
        <SidebarProvider>
          <ImportDialogProvider onOpen={() => {}}>
            <LibraryPanel />
          </ImportDialogProvider>
        </SidebarProvider>
      </RecordingStateProvider>
      </ConfigProvider>
    </LanguageProvider>,
  );
  await act(async () => {});
  await act(async () => {});
  // The settings the configuration reads at start are not the library's: their notices go.
  toasts.length = 0;
}

/** The titles of the rows shown, top to bottom. */
const titles = () => screen.queryAllByTestId('meeting-row').map((element) => element.querySelector('p')!.textContent);
const row = (title: string) => screen.getAllByTestId('meeting-row').find((element) => element.textContent?.includes(title))!;
const asked = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);
/** Opens the row menu of the meeting `title` and chooses `entry` (and `sub` in its submenu). */
const rowMenu = (title: string, entry: string, sub?: string) => {
  fireEvent.click(within(row(title)).getByRole('button', { name: `More actions for “${title}”` }));
  fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(`^${entry}`) }));
  if (sub) fireEvent.click(screen.getByRole('menuitem', { name: sub }));
};
const moreMenu = () => fireEvent.click(within(screen.getByTestId('library-more')).getByRole('button'));

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  window.history.replaceState(null, '', '/meetings');
  answer();
});
afterEach(cleanup);

describe('the list', () => {
  it("shows the day's meetings newest first with their length and project, and opens one on a click", async () => {
    await openLibrary();
    expect(titles()).toEqual(['Design sync', 'Budget review']);
    expect(within(row('Budget review')).getByTestId('meeting-row-facts').textContent).toContain('30 min · Finance');
    fireEvent.click(row('Design sync'));
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m2');
  });

  it("moves between periods: an earlier month's meeting under its day, a year's month opened as a month, and the day picker", async () => {
    await openLibrary();
    const heading = () => screen.getByTestId('period-heading').textContent;
    const today = heading();
    fireEvent.click(screen.getByRole('button', { name: 'Month' }));
    expect(screen.getByText('2 in total')).toBeTruthy();
    expect(titles()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Earlier' }));
    const days = screen.getAllByTestId('day-group');
    expect(days.map((day) => day.textContent?.endsWith('1 meeting'))).toEqual([true]);
    fireEvent.click(within(days[0]).getByRole('button'));
    expect(titles()).toEqual(['Old planning']);

    fireEvent.click(screen.getByRole('button', { name: 'Year' }));
    const month = new Date().toLocaleDateString('en', { month: 'long' });
    fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${month}`) }));
    expect(heading()).toBe(`${month} ${new Date().getFullYear()}`);

    fireEvent.click(screen.getByTestId('day-picker'));
    const calendar = screen.getByTestId('day-picker-calendar');
    const open = within(calendar).getAllByRole('button').filter((day) => !(day as HTMLButtonElement).disabled && /^\d+$/.test(day.textContent ?? ''));
    expect(open.map((day) => day.textContent)).toEqual([String(new Date().getDate())]);
    fireEvent.click(open[0]);
    expect([heading(), titles()]).toEqual([today, ['Design sync', 'Budget review']]);
  });

  it("shows what a package brought in on the day it is dated, not on today's empty day", async () => {
    await openLibrary();
    const now = new Date();
    const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
    const dayHeading = (day: Date) => formatDateParts(day, 'en', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
    bridge.answers.api_get_meetings = [...MEETINGS, { id: 'm4', title: 'Retro from the package', created_at: yesterday.toISOString() }];
    await act(async () => emitEvent(AppEvent.meetings_imported, ['m4']));
    await act(async () => {});
    expect([screen.getByTestId('period-heading').textContent, titles()]).toEqual([dayHeading(yesterday), ['Retro from the package']]);
    // One dated today, imported while yesterday is shown, brings today back.
    await act(async () => emitEvent(AppEvent.meetings_imported, ['m2']));
    await act(async () => {});
    expect([screen.getByTestId('period-heading').textContent, titles()]).toEqual([dayHeading(now), ['Design sync', 'Budget review']]);
  });

  it('leaves out the meeting a running recording continues', async () => {
    answer({ get_recording_state: { is_recording: true }, recording_resume_active: 'm2' });
    await openLibrary();
    expect(titles()).toEqual(['Budget review']);
  });

  it.each([
    ['no meetings', { api_get_meetings: [] }, 'No meetings yet. Start your first recording with New recording.'],
    ['a meeting list that cannot be read', { api_get_meetings: () => Promise.reject(new Error('database is locked')) }, 'No meetings yet. Start your first recording with New recording.'],
    ['meetings only on other days', { api_get_meetings: MEETINGS.slice(2) }, 'No meetings in this period'],
  ])('says so with %s', async (_, answers, text) => {
    answer(answers);
    await openLibrary();
    expect(titles()).toEqual([]);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('offers the trash from its More menu', async () => {
    const opened = vi.fn();
    window.addEventListener(WindowEvent.openTrash, opened);
    await openLibrary();
    moreMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Trash' }));
    window.removeEventListener(WindowEvent.openTrash, opened);
    expect(opened).toHaveBeenCalledTimes(1);
  });
});

describe('search', () => {
  const search = (text: string) =>
    act(async () => {
      fireEvent.change(screen.getByRole('searchbox', { name: 'Search meeting content' }), { target: { value: text } });
    });

  it('finds meetings of any day by title or by a line, and opens a line where it was said', async () => {
    answer({ api_search_transcripts: [{ id: 'm3', matchContext: 'the budget for next year', matchMarks: [[4, 10]], startTime: 65.7 }] });
    await openLibrary();
    await search('budget');
    expect(asked(Command.api_search_transcripts)).toEqual([{ query: 'budget' }]);
    expect(titles().sort()).toEqual(['Budget review', 'Old planning']);
    expect(within(row('Old planning')).getByTestId('library-match').textContent).toBe('Match: the budget for next year');
    fireEvent.click(row('Old planning'));
    expect(window.location.pathname + window.location.search).toBe('/meeting-details?id=m3&t=65.7');
  });

  // The line found is set apart from the label: an Arabic line with an English word and a number
  // in it reads in its own order (its first words at its right), not as pieces of the English label's line.
  it('lays out a line found in a right-to-left writing by its own direction', async () => {
    const line = 'سيقدم الأستاذ أحمد تقرير Q3 يوم 15 مارس';
    answer({ api_search_transcripts: [{ id: 'm3', matchContext: line, matchMarks: [[14, 18]], startTime: 2 }] });
    await openLibrary();
    await search('احمد');
    const match = within(row('Old planning')).getByTestId('library-match');
    expect(match.textContent).toBe(`Match: ${line}`);
    const isolated = match.querySelector('bdi');
    expect(isolated?.textContent).toBe(line);
    expect(isolated?.querySelector('[data-testid="found-word"]')?.textContent).toBe('أحمد');
  });

  it('finds a title written with its accents apart or left out by the word typed whole, and the other way round', async () => {
    answer({
      api_search_transcripts: [],
      api_get_meetings: [
        { id: 'm5', title: 'Re\u0301union du cafe\u0301', created_at: today(9) },
        { id: 'm6', title: 'Họp tiếng Việt', created_at: today(10) },
        { id: 'm7', title: 'Cafe planning', created_at: today(11) },
      ],
    });
    await openLibrary();
    await search('CAFÉ');
    expect(titles()).toEqual(['Re\u0301union du cafe\u0301', 'Cafe planning']);
    await search('reunion');
    expect(titles()).toEqual(['Re\u0301union du cafe\u0301']);
    await search('vie\u0323\u0302t');
    expect(titles()).toEqual(['Họp tiếng Việt']);
  });

  it('says when nothing matches, and clearing it brings the day back', async () => {
    answer({ api_search_transcripts: [] });
    await openLibrary();
    await search('zebra');
    expect(titles()).toEqual([]);
    expect(screen.getByText('No matching meetings')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    });
    expect(titles()).toEqual(['Design sync', 'Budget review']);
  });
});

describe('the tag filter', () => {
  it('offers the tags in use, shows only the tagged meetings, and the chip lifts the filter', async () => {
    answer({ tag_list_all: [{ name: 'design', count: 1 }, { name: 'unused', count: 0 }], tag_meetings: ['m2'] });
    await openLibrary();
    moreMenu();
    await act(async () => {});
    fireEvent.click(screen.getByTestId('library-tag-filter'));
    expect(screen.getAllByTestId('library-tag').map((entry) => entry.textContent)).toEqual(['#design (1)']);
    await act(async () => {
      fireEvent.click(screen.getByTestId('library-tag'));
    });
    expect(asked(Command.tag_meetings)).toEqual([{ name: 'design' }]);
    expect(titles()).toEqual(['Design sync']);
    fireEvent.click(screen.getByTestId('library-tag-chip'));
    expect(titles()).toEqual(['Design sync', 'Budget review']);
  });

  it('reads the tagged meetings again when the list changes: a merge moves the tag to the meeting kept', async () => {
    answer({ tag_list_all: [{ name: 'design', count: 1 }], tag_meetings: ['m2'] });
    await openLibrary();
    moreMenu();
    await act(async () => {});
    fireEvent.click(screen.getByTestId('library-tag-filter'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('library-tag'));
    });
    expect(titles()).toEqual(['Design sync']);

    // "Design sync" was merged into "Budget review", which now carries its tag.
    bridge.answers.api_get_meetings = MEETINGS.filter((m) => m.id !== 'm2');
    bridge.answers.tag_meetings = ['m1'];
    await act(async () => {
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
    });
    await act(async () => {});
    expect(titles()).toEqual(['Budget review']);
    expect(screen.getByTestId('library-tag-chip').textContent).toContain('design');
  });

  it('has no tag entry without tags, and keeps the list when the tagged meetings cannot be read', async () => {
    await openLibrary();
    moreMenu();
    await act(async () => {});
    expect(screen.queryByTestId('library-tag-filter')).toBeNull();
    moreMenu();

    // The tags are read again whenever the menu opens.
    bridge.answers.tag_list_all = [{ name: 'design', count: 1 }];
    bridge.answers.tag_meetings = () => Promise.reject(new Error('tags table missing'));
    moreMenu();
    await act(async () => {});
    fireEvent.click(screen.getByTestId('library-tag-filter'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('library-tag'));
    });
    expect(toasts).toContainEqual({ kind: 'error', title: 'tags table missing' });
    expect(screen.queryByTestId('library-tag-chip')).toBeNull();
    expect(titles()).toEqual(['Design sync', 'Budget review']);
  });
});

describe('the selection mode', () => {
  it('ticks meetings instead of opening them, and allows what the count allows', async () => {
    await openLibrary();
    fireEvent.click(screen.getByTestId('library-select-mode'));
    const bar = () => screen.getByTestId('library-selection-bar');
    const enabled = () =>
      ['library-export-selected', 'library-merge', 'library-retranscribe'].map((id) => !(within(bar()).getByTestId(id) as HTMLButtonElement).disabled);
    expect([within(bar()).getByText('0 selected').textContent, enabled()]).toEqual(['0 selected', [false, false, false]]);
    fireEvent.click(row('Design sync'));
    expect(window.location.pathname).toBe('/meetings');
    expect([bar().textContent?.includes('1 selected'), enabled()]).toEqual([true, [true, false, true]]);
    fireEvent.click(within(row('Budget review')).getByTestId('library-select'));
    expect([bar().textContent?.includes('2 selected'), enabled()]).toEqual([true, [true, true, true]]);
    fireEvent.click(row('Design sync'));
    expect(bar().textContent).toContain('1 selected');
    fireEvent.click(screen.getByTestId('library-select-mode'));
    expect(screen.queryByTestId('library-selection-bar')).toBeNull();
    expect(screen.queryAllByTestId('library-select')).toEqual([]);
  });
});

describe('the row menu', () => {
  it('renames a meeting with the trimmed title and refuses an empty one', async () => {
    answer({ api_save_meeting_title: null });
    await openLibrary();
    rowMenu('Design sync', 'Rename');
    const field = screen.getByRole('textbox', { name: 'Title' }) as HTMLInputElement;
    expect(field.value).toBe('Design sync');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(toasts).toEqual([{ kind: 'error', title: "The title can't be empty" }]);
    expect(asked(Command.api_save_meeting_title)).toEqual([]);
    fireEvent.change(field, { target: { value: '  Design review ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    });
    expect(asked(Command.api_save_meeting_title)).toEqual([{ meetingId: 'm2', title: 'Design review' }]);
    expect(titles()).toEqual(['Design review', 'Budget review']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the old title and says why when the rename fails', async () => {
    answer({ api_save_meeting_title: () => Promise.reject(new Error('disk full')) });
    await openLibrary();
    rowMenu('Design sync', 'Rename');
    fireEvent.change(screen.getByRole('textbox', { name: 'Title' }), { target: { value: 'New name' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    });
    expect(toasts).toEqual([{ kind: 'error', title: "Couldn't rename the meeting", description: 'disk full' }]);
    expect(titles()).toEqual(['Design sync', 'Budget review']);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it.each([
    ['moves it to the trash', null, ['Budget review'], { kind: 'success', title: 'Moved to the trash' }],
    ['keeps it when the delete fails', new Error('meeting is locked'), ['Design sync', 'Budget review'], { kind: 'error', title: "Couldn't delete the meeting", description: 'meeting is locked' }],
  ])('deleting a meeting %s', async (_, failure, left, notice) => {
    answer({ api_delete_meeting: () => (failure ? Promise.reject(failure) : null) });
    await openLibrary();
    rowMenu('Design sync', 'Delete');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Confirm delete')).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    });
    expect(asked(Command.api_delete_meeting)).toEqual([{ meetingId: 'm2' }]);
    expect(titles()).toEqual(left);
    expect(toasts).toMatchObject([notice]);
  });

  it.each([
    ['a meeting only on this computer', {}, null],
    ['an online meeting', { share_level: 2 }, 'Deleting it here does not delete the online copy. To remove that, set the meeting back to This computer only first.'],
    ['a meeting whose last upload got no answer', { share_issue: 'upload_unknown' }, 'The last upload got no answer, so an online copy may exist; deleting here does not remove it. Check the web app.'],
  ])('the delete question of %s says what stays online', async (_, share, note) => {
    answer({ api_get_meetings: MEETINGS.map((m) => (m.id === 'm2' ? { ...m, ...share } : m)) });
    await openLibrary();
    rowMenu('Design sync', 'Delete');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Move this meeting to the trash? It leaves the library; you can restore it from the trash until it is deleted for good.')).toBeTruthy();
    expect(within(dialog).queryByTestId('question-note')?.textContent ?? null).toBe(note);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(asked(Command.api_delete_meeting)).toEqual([]);
  });

  it('moves a meeting to a project, and does nothing for the project it is in', async () => {
    answer({ project_list: [...PROJECTS, { id: 'p2', name: 'Design', meetingIds: [], openItems: 0, lastError: null }], project_assign_meeting: null });
    await openLibrary();
    rowMenu('Budget review', 'Move to project', 'Finance (current)');
    await act(async () => {});
    expect(asked(Command.project_assign_meeting)).toEqual([]);
    const reads = asked(Command.project_list).length;
    rowMenu('Design sync', 'Move to project', 'Design');
    await act(async () => {});
    expect(asked(Command.project_assign_meeting)).toEqual([{ meetingId: 'm2', projectId: 'p2' }]);
    expect(asked(Command.project_list).length).toBe(reads + 1);
    expect(toasts[0]).toMatchObject({ kind: 'success', title: 'Moved to Design' });
  });

  it('says a failed move and leaves the projects as they were', async () => {
    answer({ project_assign_meeting: () => Promise.reject(new Error('no such project')) });
    await openLibrary();
    rowMenu('Design sync', 'Move to project', 'Finance');
    await act(async () => {});
    expect(toasts).toEqual([{ kind: 'error', title: "Couldn't move the meeting", description: 'no such project' }]);
  });

  it('reads the projects again when the move fails because another window deleted the project', async () => {
    let deleted = false;
    answer({
      project_list: () => (deleted ? [] : PROJECTS),
      project_assign_meeting: () => Promise.reject(new Error('This project could not be found')),
    });
    await openLibrary();
    deleted = true;
    rowMenu('Design sync', 'Move to project', 'Finance');
    await act(async () => {});
    expect(toasts).toEqual([{ kind: 'error', title: "Couldn't move the meeting", description: 'This project could not be found' }]);
    fireEvent.click(within(row('Design sync')).getByRole('button', { name: 'More actions for “Design sync”' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Move to project/ }));
    expect(screen.queryByRole('menuitem', { name: 'Finance' })).toBeNull();
  });
});

describe('a new project from the row menu', () => {
  afterEach(() => vi.restoreAllMocks());

  it('moves the meeting into it, or says that the move failed and lists the project it made', async () => {
    let made = false;
    const hiring = { id: 'p9', name: 'Hiring', meetingIds: [], openItems: 0, lastError: null };
    answer({
      project_create: () => ((made = true), { id: 'p9' }),
      project_list: () => (made ? [...PROJECTS, hiring] : PROJECTS),
      project_assign_meeting: null,
    });
    vi.spyOn(window, 'prompt').mockReturnValue('Hiring');
    await openLibrary();
    rowMenu('Design sync', 'Move to project', 'New project…');
    await act(async () => {});
    expect(asked(Command.project_assign_meeting)).toEqual([{ meetingId: 'm2', projectId: 'p9' }]);
    expect(toasts).toEqual([]);

    // The meeting was deleted in another window: the project exists, the move is what failed.
    toasts.length = 0;
    made = false;
    bridge.answers.project_assign_meeting = () => Promise.reject(new Error('This meeting could not be found'));
    rowMenu('Budget review', 'Move to project', 'New project…');
    await act(async () => {});
    expect(toasts).toEqual([{ kind: 'error', title: "Couldn't move the meeting", description: 'This meeting could not be found' }]);
    fireEvent.click(within(row('Budget review')).getByRole('button', { name: 'More actions for “Budget review”' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Move to project/ }));
    expect(screen.getByRole('menuitem', { name: 'Hiring' })).toBeTruthy();
  });
});

describe('by project', () => {
  const byProject = () => fireEvent.click(screen.getByTestId('view-project'));
  const group = (testId: string, index = 0) => screen.getAllByTestId(testId)[index];
  const groupTitles = (element: HTMLElement) => within(element).queryAllByTestId('meeting-row').map((r) => r.querySelector('p')!.textContent);

  it('groups the meetings under their projects and the rest as unfiled, and keeps the choice', async () => {
    await openLibrary();
    byProject();
    expect(groupTitles(group('project-group'))).toEqual(['Budget review']);
    expect(groupTitles(group('unfiled-group')).sort()).toEqual(['Design sync', 'Old planning']);
    cleanup();
    await openLibrary();
    expect(screen.getAllByTestId('project-group')).toHaveLength(1);
  });

  it('shows every meeting as unfiled, with the hint, when the projects cannot be read', async () => {
    answer({ project_list: () => Promise.reject(new Error('database is locked')) });
    await openLibrary();
    byProject();
    expect(screen.queryAllByTestId('project-group')).toEqual([]);
    expect(screen.getByText('Create a project with + and drag meetings into it.')).toBeTruthy();
    expect(groupTitles(group('unfiled-group'))).toHaveLength(3);
  });

  it('moves a meeting dragged onto a group, and ignores other things dropped there', async () => {
    answer({ project_assign_meeting: null });
    await openLibrary();
    byProject();
    const carried: Record<string, string> = {};
    const dataTransfer = {
      get types() {
        return Object.keys(carried);
      },
      setData: (type: string, value: string) => void (carried[type] = value),
      getData: (type: string) => carried[type] ?? '',
      effectAllowed: '',
      dropEffect: '',
    };
    const finance = group('project-group');
    fireEvent.dragOver(finance, { dataTransfer });
    await act(async () => {
      fireEvent.drop(finance, { dataTransfer });
    });
    expect(asked(Command.project_assign_meeting)).toEqual([]);

    fireEvent.dragStart(within(group('unfiled-group')).getAllByTestId('meeting-row')[0], { dataTransfer });
    const dragged = Object.values(carried)[0];
    fireEvent.dragOver(finance, { dataTransfer });
    expect(finance.className).toContain('ring-navy');
    await act(async () => {
      fireEvent.drop(finance, { dataTransfer });
    });
    expect(asked(Command.project_assign_meeting)).toEqual([{ meetingId: dragged, projectId: 'p1' }]);
    expect(finance.className).not.toContain('ring-navy');
  });

  it('draws only the rows in view of a project of 2,000 meetings and of as many unfiled ones', async () => {
    const many = Array.from({ length: 4000 }, (_, i) => ({ id: `b${i}`, title: `Planning ${i}`, created_at: lastMonth() }));
    const big = { id: 'p2', name: 'Roadmap', meetingIds: many.slice(0, 2000).map((m) => m.id), openItems: 0, lastError: null };
    answer({ api_get_meetings: many, project_list: [big] });
    await openLibrary();
    byProject();
    const roadmap = group('project-group');
    expect(within(roadmap).getByText('2,000')).toBeTruthy();
    expect(groupTitles(roadmap).length).toBeGreaterThan(0);
    expect(groupTitles(roadmap).length).toBeLessThan(100);
    expect(groupTitles(group('unfiled-group')).length).toBeLessThan(100);
    expect(screen.getAllByTestId('meeting-row').length).toBeLessThan(200);
  });

  it('creates a project from the + field and opens it', async () => {
    answer({ project_create: { id: 'p9' } });
    await openLibrary();
    byProject();
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    const field = screen.getByPlaceholderText('Project name, press Enter to create');
    fireEvent.change(field, { target: { value: '  Hiring ' } });
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
    });
    expect(asked(Command.project_create)).toEqual([{ name: 'Hiring' }]);
    expect(window.location.pathname + window.location.search).toBe('/project?id=p9');
  });

  it('creates one project when the field is left while Enter is still being answered', async () => {
    let created: (value: unknown) => void = () => {};
    answer({ project_create: () => new Promise((resolve) => (created = resolve)) });
    await openLibrary();
    byProject();
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    const field = screen.getByPlaceholderText('Project name, press Enter to create');
    fireEvent.change(field, { target: { value: 'Hiring' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    await act(async () => created({ id: 'p9' }));
    expect(asked(Command.project_create)).toEqual([{ name: 'Hiring' }]);
    expect(window.location.pathname + window.location.search).toBe('/project?id=p9');
  });
});
