// What the library shows beside the meeting list: the projects with their meetings, the length of
// each recording and the work still running on each meeting (read again every 15 s and whenever the
// back end says a project or the calendar changed).
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { logFailure } from '../lib/failure';
import { useBridgeEvent, useWindowEvent } from '../bridge/useBridgeEvent';
import { AppEvent, Command, type ProjectListItem } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export type Project = ProjectListItem;

export function useLibraryData(meetingsKey: unknown) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [durations, setDurations] = useState<Record<string, number>>({});
  const [work, setWork] = useState<Record<string, string>>({});

  const reloadProjects = useCallback(async () => {
    try {
      const list = await invoke(Command.project_list);
      if (Array.isArray(list)) setProjects(list);
    } catch (error) {
      console.warn('Could not load the projects', error);
    }
  }, []);
  const reloadWork = useCallback(() => {
    invoke(Command.meeting_work_status)
      .then((w) => w && typeof w === 'object' && setWork(w))
      .catch(logFailure(Command.meeting_work_status));
  }, []);

  useEffect(() => {
    void reloadProjects();
    invoke(Command.meeting_durations)
      .then((d) => d && typeof d === 'object' && setDurations(d))
      .catch(logFailure(Command.meeting_durations));
    reloadWork();
  }, [meetingsKey, reloadProjects, reloadWork]);
  useEffect(() => {
    const timer = setInterval(reloadWork, 15_000);
    return () => clearInterval(timer);
  }, [reloadWork]);
  useBridgeEvent(AppEvent.calendar_updated, reloadWork);
  useBridgeEvent(AppEvent.project_updated, () => void reloadProjects());
  useWindowEvent(WindowEvent.projectsChanged, () => void reloadProjects());
  return { projects, durations, work, reloadProjects };
}

