// Summary Markdown laid out for reading, without an editor.

/** Light Markdown for reading: headings, list items (with depth), bold, italic and code. */
function Inline({ text }: { text: string }) {
  const parts = text.split(/(\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`)/g).filter(Boolean);
  return (
    <>
      {parts.map((part, index) => {
        if (part.startsWith('**') && part.endsWith('**')) return <strong key={index}>{part.slice(2, -2)}</strong>;
        if (part.startsWith('`') && part.endsWith('`')) return <code key={index}>{part.slice(1, -1)}</code>;
        if (part.startsWith('*') && part.endsWith('*') && part.length > 2) return <em key={index}>{part.slice(1, -1)}</em>;
        return <span key={index}>{part}</span>;
      })}
    </>
  );
}

export function MarkdownView({ markdown }: { markdown: string }) {
  return (
    <div data-testid="summary-view" className="flex flex-col gap-1.5 text-sm leading-relaxed">
      {markdown.split('\n').map((raw, index) => {
        const line = raw.trimEnd();
        if (!line.trim()) return null;
        const heading = /^(#{1,6})\s+(.*)$/.exec(line);
        if (heading) {
          const level = heading[1].length;
          const size = level === 1 ? 'text-lg' : level === 2 ? 'text-base' : 'text-sm';
          return (
            <p key={index} role="heading" aria-level={level} className={`${size} mt-2 font-semibold text-navy`}>
              <Inline text={heading[2]} />
            </p>
          );
        }
        const item = /^(\s*)[-*+]\s+(.*)$/.exec(line);
        if (item) {
          const indent = { paddingLeft: `${Math.floor(item[1].length / 2) * 16}px` };
          // A to-do ("- [ ] task", "- [x] done") shows its box, not the brackets.
          const todo = /^\[([ xX])\]\s+(.*)$/.exec(item[2]);
          if (todo) {
            const done = todo[1] !== ' ';
            return (
              <p key={index} data-testid="summary-todo" className="flex items-start gap-2" style={indent}>
                <input type="checkbox" checked={done} disabled className="mt-1 h-3.5 w-3.5 shrink-0 accent-navy" />
                <span className={done ? 'text-muted-foreground line-through' : undefined}>
                  <Inline text={todo[2]} />
                </span>
              </p>
            );
          }
          return (
            <p key={index} className="flex gap-2" style={indent}>
              <span aria-hidden>•</span>
              <span>
                <Inline text={item[2]} />
              </span>
            </p>
          );
        }
        return (
          <p key={index}>
            <Inline text={line} />
          </p>
        );
      })}
    </div>
  );
}
