// What the library shows beside the meeting list: the projects with their meetings, the length of
// each recording and the work still running on each meeting (read again every 15 s and whenever the
// back end says a project or the calendar changed).
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { logFailure } from '../lib/failure';
import { useBridgeEvent, useWindowEvent } from '../lib/useBridgeEvent';

export interface Project {
  id: string;
  name: string;
  meetingIds: string[];
  openItems: number;
  lastError: string | null;
}

export function useLibraryData(meetingsKey: unknown) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [durations, setDurations] = useState<Record<string, number>>({});
  const [work, setWork] = useState<Record<string, string>>({});

  const reloadProjects = useCallback(async () => {
    try {
      const list = await invoke<Project[]>('project_list');
      if (Array.isArray(list)) setProjects(list);
    } catch (error) {
      console.warn('Could not load the projects', error);
    }
  }, []);
  const reloadWork = useCallback(() => {
    invoke<Record<string, string>>('meeting_work_status')
      .then((w) => w && typeof w === 'object' && setWork(w))
      .catch(logFailure('meeting_work_status'));
  }, []);

  useEffect(() => {
    void reloadProjects();
    invoke<Record<string, number>>('meeting_durations')
      .then((d) => d && typeof d === 'object' && setDurations(d))
      .catch(logFailure('meeting_durations'));
    reloadWork();
  }, [meetingsKey, reloadProjects, reloadWork]);
  useEffect(() => {
    const timer = setInterval(reloadWork, 15_000);
    return () => clearInterval(timer);
  }, [reloadWork]);
  useBridgeEvent('calendar-updated', reloadWork);
  useBridgeEvent('project-updated', () => void reloadProjects());
  useWindowEvent('projects-changed', () => void reloadProjects());
  return { projects, durations, work, reloadProjects };
}

