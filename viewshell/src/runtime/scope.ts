// The names a view's source may use, bound in the order the compiler passes them.
import * as React from 'react';
import { useInfiniteQuery, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Area, AreaChart, Bar, BarChart, CartesianGrid, Cell, ComposedChart, Legend, Line, LineChart, Pie, PieChart,
  ReferenceLine, ResponsiveContainer, Scatter, ScatterChart, Tooltip, XAxis, YAxis, ZAxis,
} from 'recharts';
import * as basic from '../components/basic';
import { ChartContainer, ChartLegend, ChartTooltip, ChartTooltipContent } from '../components/charts';
import { DataGrid } from '../components/DataGrid';
import { ArtifactEmpty, ArtifactError, ArtifactLoading, ArtifactQuery } from '../components/states';
import { Sparkline, StatTile } from '../components/tiles';
import type { Scope } from './compile';

export const COMPONENTS: Record<string, unknown> = {
  ArtifactLoading, ArtifactError, ArtifactEmpty, ArtifactQuery,
  Card: basic.Card, CardHeader: basic.CardHeader, CardTitle: basic.CardTitle, CardDescription: basic.CardDescription,
  CardContent: basic.CardContent, CardFooter: basic.CardFooter, Separator: basic.Separator,
  Tabs: basic.Tabs, TabsList: basic.TabsList, TabsTrigger: basic.TabsTrigger, TabsContent: basic.TabsContent,
  Table: basic.Table, TableHeader: basic.TableHeader, TableBody: basic.TableBody, TableFooter: basic.TableFooter,
  TableRow: basic.TableRow, TableHead: basic.TableHead, TableCell: basic.TableCell, TableCaption: basic.TableCaption,
  DataGrid, StatTile, Sparkline, Badge: basic.Badge, Button: basic.Button,
  ChartContainer, ChartTooltip, ChartTooltipContent, ChartLegend,
  Area, AreaChart, Bar, BarChart, CartesianGrid, Cell, ComposedChart, Legend, Line, LineChart, Pie, PieChart,
  ReferenceLine, ResponsiveContainer, Scatter, ScatterChart, Tooltip, XAxis, YAxis, ZAxis,
};

export function viewScope(tools: object, intent: object, state: object): Scope {
  const components = Object.keys(COMPONENTS)
    .sort()
    .map((name) => [name, COMPONENTS[name]] as const);
  return [
    ['React', React],
    ['Fragment', React.Fragment],
    ['useState', React.useState],
    ['useEffect', React.useEffect],
    ['useMemo', React.useMemo],
    ['useCallback', React.useCallback],
    ['useRef', React.useRef],
    ['useQuery', useQuery],
    ['useInfiniteQuery', useInfiniteQuery],
    ['useQueryClient', useQueryClient],
    ['tools', tools],
    ['intent', intent],
    ['state', state],
    ...components,
  ];
}
