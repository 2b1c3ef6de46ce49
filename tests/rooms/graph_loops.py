"""The graph walks the one-way checks share: the strongly connected groups
of a directed graph and a shortest loop through one of them."""


def strong_groups(graph):
    """Every strongly connected group of nodes (singletons included), each
    sorted, in the order Tarjan's walk closes them."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for after in sorted(graph.get(node, ())):
            if after not in index:
                visit(after)
                low[node] = min(low[node], low[after])
            elif after in on_stack:
                low[node] = min(low[node], index[after])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            found.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def shortest_loop(graph, group, start):
    """A shortest way from start back to itself inside the group."""
    paths, seen = [[start]], {start}
    while paths:
        path = paths.pop(0)
        for after in sorted(graph.get(path[-1], ())):
            if after == start:
                return path + [start]
            if after in group and after not in seen:
                seen.add(after)
                paths.append(path + [after])
    return [start, start]
