import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MarkdownView } from './MarkdownView';

afterEach(cleanup);

describe('the summary as read', () => {
  it('shows to-do lines with their boxes, not their brackets, and keeps plain items as bullets', () => {
    render(<MarkdownView markdown={'## Action items\n- [ ] Send the offer (Ana, by 3/15)\n  * [x] Book the room\n- Budget approved\n- [link] stays text'} />);
    const todos = screen.getAllByTestId('summary-todo');
    expect(todos.map((todo) => todo.textContent)).toEqual(['Send the offer (Ana, by 3/15)', 'Book the room']);
    expect(todos.map((todo) => (todo.querySelector('input[type="checkbox"]') as HTMLInputElement).checked)).toEqual([false, true]);
    expect(todos[1].style.paddingLeft).toBe('16px');
    const view = screen.getByTestId('summary-view').textContent ?? '';
    expect(view).not.toContain('[ ]');
    expect(view).not.toContain('[x]');
    expect(view).toContain('•Budget approved');
    expect(view).toContain('[link] stays text');
  });
  it('shows a summary table as a table and numbered items with their numbers', () => {
    render(<MarkdownView markdown={'## Action items\n| Owner | Task | Due |\n| --- | --- | --- |\n| Ana | Send the offer | 3/15 |\n1. First\n2. Second'} />);
    const table = screen.getByTestId('summary-table');
    expect([...table.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['Owner', 'Task', 'Due']);
    expect([...table.querySelectorAll('tbody tr')].map((r) => r.textContent)).toEqual(['AnaSend the offer3/15']);
    const view = screen.getByTestId('summary-view').textContent ?? '';
    expect(view).not.toContain('|');
    expect(view).toContain('1.First2.Second');
  });

  it('draws a thematic break as a rule and bold text as bold, never their characters', () => {
    const { container } = render(<MarkdownView markdown={'# Third-party notices\n\n---\n\n**JSON for Modern C++**\n- - -\n- item'} />);
    expect(container.querySelectorAll('hr')).toHaveLength(2);
    const view = screen.getByTestId('summary-view').textContent ?? '';
    expect(view).not.toMatch(/---|\*\*|^#/);
    expect(view).toContain('JSON for Modern C++');
    expect(view).toContain('•item');
  });

  it('shows a block of code as its lines, with its comment lines and marks as written, and escaped marks as text', () => {
    const { container } = render(<MarkdownView markdown={'1. Build it:\n   ~~~sh\n   # install\n   make *all* [x](https://a.example)\n   ~~~\n2. Run it.\n\n\\# Not a heading'} />);
    expect([...container.querySelectorAll('pre')].map((pre) => pre.textContent)).toEqual(['# install\nmake *all* [x](https://a.example)']);
    expect(screen.queryAllByRole('heading')).toHaveLength(0);
    const view = screen.getByTestId('summary-view').textContent ?? '';
    expect(view).toContain('2.Run it.');
    expect(view).toContain('# Not a heading');
    expect(view).not.toMatch(/~~~|\\/);
  });

  it('shows a quote without its marks, and a block of code inside it as code', () => {
    const { container } = render(<MarkdownView markdown={'> Said **twice**\n> ```\n> # keep\n> ```\n> after'} />);
    expect([...container.querySelectorAll('blockquote')].map((quote) => quote.textContent)).toEqual(['Said twice', 'after']);
    expect(screen.getByTestId('summary-code').textContent).toBe('# keep');
    expect(screen.getByTestId('summary-view').textContent).not.toMatch(/>|`/);
  });
});
