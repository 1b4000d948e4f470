// The meeting's collaboration: its own bookmarks, clips and action items, opened from a button
// beside the transcript, and its recipes; and the online collaboration of a meeting shared online
// (comments, the shared lists and questions to the meeting).
import { Bookmark, Sparkles } from 'lucide-react';
import { useRef, useState } from 'react';
import { MeetingCollabPanel, type PlayerPosition } from '../collab/MeetingCollabPanel';
import { OnlineCollabPanel } from '../collab/OnlineCollabPanel';
import { RecipeDialog } from '../collab/RecipeDialog';
import { useT } from '../i18n';
import { useDismiss } from '../lib/useDismiss';

export function CollaborationPanel({ meetingId, position }: { meetingId: string; position: PlayerPosition }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [recipes, setRecipes] = useState(false);
  // The panel opens towards the side of the window with more room: under the transcript's column
  // on the left it reaches right, in the right-hand column it reaches left, so it never runs under
  // the navigation rail or out of the window.
  const [towardsRight, setTowardsRight] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({ open, close: () => setOpen(false), inside: [box], trigger: button });
  return (
    <>
      <div ref={box} className="relative shrink-0">
        <button
          ref={button}
          type="button"
          data-testid="collab-local-open"
          aria-expanded={open}
          className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent"
          onClick={() => {
            const rect = box.current?.getBoundingClientRect();
            if (rect) setTowardsRight(window.innerWidth - rect.left >= rect.right);
            setOpen(!open);
          }}
        >
          <Bookmark className="h-3.5 w-3.5" />
          {t('collabLocal.tab')}
        </button>
        {open && (
          <div className={`absolute top-full z-30 mt-1 w-[26rem] shadow-lg ${towardsRight ? 'left-0' : 'right-0'}`}>
            <MeetingCollabPanel meetingId={meetingId} position={position} />
          </div>
        )}
      </div>
      <button
        type="button"
        data-testid="recipes-open"
        className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent"
        onClick={() => setRecipes(true)}
      >
        <Sparkles className="h-3.5 w-3.5" />
        {t('recipesUi.name')}
      </button>
      <RecipeDialog target={{ kind: 'meeting', meetingId }} open={recipes} onClose={() => setRecipes(false)} />
      <OnlineCollabPanel meetingId={meetingId} />
    </>
  );
}
