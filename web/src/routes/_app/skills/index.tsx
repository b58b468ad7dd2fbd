import { createFileRoute } from '@tanstack/react-router';
import { SkillsList } from '../../../agents/ui/Skills';

export const Route = createFileRoute('/_app/skills/')({
  component: SkillsList,
});
