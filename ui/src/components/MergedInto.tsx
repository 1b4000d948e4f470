// Where a meeting merged into another went, as the pages that name it say so: "Merged into" and
// the title of the meeting that holds its lines now, which opens it.
import { useT } from '../i18n';
import { navigate } from '../lib/router';
import type { Named } from '../lib/meetingStates';

export function MergedInto({ into, testId, onOpen }: { into: Named | null; testId: string; onOpen?: () => void }) {
  const t = useT();
  // The meeting it went into is no longer known: it is named as another meeting.
  if (!into) return <>{t('askPage.mergedAway')}</>;
  return (
    <>
      {t('askPage.mergedInto')}{' '}
      <button
        type="button"
        data-testid={testId}
        title={t('ask.s3')}
        className="font-medium text-navy hover:underline"
        onClick={() => {
          onOpen?.();
          navigate(`/meeting-details?id=${encodeURIComponent(into.id)}`);
        }}
      >
        {into.title || t('ask.s4')}
      </button>
    </>
  );
}
