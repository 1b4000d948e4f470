// A month of days to choose from, named in the interface language: the library's jump to a day
// and the date fields share it.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { Button } from './ui/button';
import { useDateFormat, useT } from '../i18n';
import { cn } from '../lib/utils';

/** The weeks of a month as rows of seven cells from `weekStart` (0 Sunday … 6 Saturday), null outside the month. */
export function monthGrid(year: number, month: number, weekStart: number): (Date | null)[][] {
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (Date | null)[] = Array.from({ length: (first.getDay() - weekStart + 7) % 7 }, () => null);
  for (let day = 1; day <= days; day++) cells.push(new Date(year, month, day));
  while (cells.length % 7) cells.push(null);
  return Array.from({ length: cells.length / 7 }, (_, i) => cells.slice(i * 7, i * 7 + 7));
}

/** The local day as YYYY-MM-DD. */
export function dayText(day: Date): string {
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
}

export function MonthCalendar({
  month,
  onMonth,
  onPick,
  enabled = () => true,
  selected,
}: {
  /** Any day of the month shown. */
  month: Date;
  onMonth: (month: Date) => void;
  onPick: (day: Date) => void;
  enabled?: (day: Date) => boolean;
  selected?: Date | null;
}) {
  const t = useT();
  const { date, parts, weekStart } = useDateFormat();
  const grid = monthGrid(month.getFullYear(), month.getMonth(), weekStart);
  const weekdayNames = Array.from({ length: 7 }, (_, i) =>
    // 4 January 1970 was a Sunday.
    parts(new Date(1970, 0, 4 + ((weekStart + i) % 7)), { weekday: 'narrow' }),
  );
  const move = (by: number) => onMonth(new Date(month.getFullYear(), month.getMonth() + by, 1));
  const chosen = selected ? dayText(selected) : null;
  return (
    <div data-testid="month-calendar">
      <div className="mb-1 flex items-center justify-between text-sm font-medium">
        <Button variant="ghost" size="icon" aria-label={t('v187.shell.prevMonth')} onClick={() => move(-1)}>
          <ChevronLeft />
        </Button>
        {parts(month, { month: 'long', year: 'numeric' })}
        <Button variant="ghost" size="icon" aria-label={t('v187.shell.nextMonth')} onClick={() => move(1)}>
          <ChevronRight />
        </Button>
      </div>
      <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
        {weekdayNames.map((name, i) => (
          <span key={i} className="py-1 text-muted-foreground" aria-hidden="true">
            {name}
          </span>
        ))}
        {grid.flat().map((day, i) => {
          if (!day) return <span key={i} />;
          const open = enabled(day);
          const isChosen = chosen === dayText(day);
          return (
            <button
              key={i}
              type="button"
              disabled={!open}
              aria-label={date(day)}
              aria-pressed={selected === undefined ? undefined : isChosen}
              onClick={() => onPick(day)}
              className={cn(
                'rounded py-1',
                isChosen
                  ? 'bg-navy font-semibold text-white'
                  : !open
                    ? 'text-gray-300'
                    : // Among days that cannot all be chosen, those that can stand out.
                      selected === undefined
                      ? 'font-semibold text-navy hover:bg-navy-soft'
                      : 'hover:bg-navy-soft',
              )}
            >
              {day.getDate()}
            </button>
          );
        })}
      </div>
    </div>
  );
}
