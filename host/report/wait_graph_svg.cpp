// The wait-for graph drawn as inline SVG by a small layered layout, no outside renderer.
#include "host/report/wait_graph_svg.h"

#include "host/report/report_html.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace rimuhost {

namespace {

// The drawing's measures in viewBox units. A box holds three lines of at most kLineChars
// characters of the monospaced font; a slot is a box with room on its right for the arrows
// that go back up; two slots side by side stay readable when a phone shrinks the drawing.
constexpr int kMargin = 10;
constexpr int kBoxWidth = 150;
constexpr int kBoxHeight = 46;
constexpr int kSlotWidth = 210;
constexpr int kRowHeight = 80;
constexpr int kSlotsPerRow = 2;
constexpr size_t kLineChars[] = {19, 21, 21}; // the name at 12 units, the rest at 10.5
constexpr int kCurveReach = 56;               // how far right an arrow back up bends
constexpr int kLabelAt = 35;                  // where along a straight arrow its label is, in %
// A graph of the kernel's tasks has at most twice their count of nodes; anything far beyond
// is no kernel's and is listed, not drawn.
constexpr size_t kMaxDrawnNodes = 512;

struct Node {
    std::string id, name, type, status, priority;
    bool task = false;
    bool hot = false; // in a deadlock or an inversion
    size_t component = 0;
    int layer = 0;
    int col = 0, row = 0; // within its component
    int x = 0, y = 0;     // its box's top left corner
};

struct Edge {
    size_t from = 0, to = 0;
    bool ownedBy = false;
    bool back = false; // closes a circle: drawn back up
    bool hot = false;
    std::string timeout;
};

std::string text(const Json &value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

const Json &field(const Json &object, const char *name) {
    static const Json none;
    return object.is_object() && object.contains(name) ? object[name] : none;
}

// A member that is an array, else an empty one.
const Json &list(const Json &object, const char *name) {
    static const Json empty = Json::array();
    const Json &value = field(object, name);
    return value.is_array() ? value : empty;
}

// At most limit characters (UTF-8 sequences kept whole), an ellipsis marking a cut.
std::string fitted(const std::string &line, size_t limit) {
    size_t chars = 0, cut = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (chars == limit - 1) {
            cut = i;
        }
        if (++chars > limit) {
            return line.substr(0, cut) + "\u2026";
        }
    }
    return line;
}

std::string number(int value) {
    return std::to_string(value);
}

class Drawing {
  public:
    explicit Drawing(const Json &graph) : graph_(graph) {}

    std::string draw() {
        if (!read() || edges_.empty() || nodes_.size() > kMaxDrawnNodes) {
            return "";
        }
        markFindings();
        findComponents();
        layer();
        place();
        return svg();
    }

  private:
    bool read() {
        const Json &nodes = field(graph_, "nodes");
        const Json &edges = field(graph_, "edges");
        if (!nodes.is_array() || !edges.is_array()) {
            return false;
        }
        std::vector<Node> all;
        std::map<std::string, size_t> byId;
        for (const Json &n : nodes) {
            Node node;
            node.id = text(field(n, "id"));
            node.name = text(field(n, "name"));
            node.type = text(field(n, "type"));
            node.status = text(field(n, "status"));
            node.priority = text(field(n, "priority"));
            node.task = node.type == "task";
            byId.emplace(node.id, all.size());
            all.push_back(std::move(node));
        }
        // Only what an arrow touches is drawn: a ready task named by an inversion is in its
        // finding's text.
        std::vector<long> drawnAt(all.size(), -1);
        auto drawn = [&](const std::string &id) -> long {
            auto found = byId.find(id);
            if (found == byId.end()) {
                return -1;
            }
            if (drawnAt[found->second] < 0) {
                drawnAt[found->second] = static_cast<long>(nodes_.size());
                nodes_.push_back(all[found->second]);
            }
            return drawnAt[found->second];
        };
        for (const Json &e : edges) {
            long from = drawn(text(field(e, "from")));
            long to = drawn(text(field(e, "to")));
            if (from < 0 || to < 0) {
                continue; // an edge always names two nodes of its graph
            }
            Edge edge;
            edge.from = static_cast<size_t>(from);
            edge.to = static_cast<size_t>(to);
            edge.ownedBy = text(field(e, "kind")) == "owned_by";
            edge.timeout = text(field(e, "timeout"));
            edges_.push_back(edge);
        }
        // Boxes in the graph's own order, whatever order the edges named them in.
        std::vector<size_t> order(nodes_.size());
        std::iota(order.begin(), order.end(), 0);
        std::vector<size_t> rank(nodes_.size());
        for (size_t i = 0; i < nodes_.size(); ++i) {
            rank[i] = byId[nodes_[i].id];
        }
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return rank[a] < rank[b]; });
        std::vector<size_t> moved(nodes_.size());
        std::vector<Node> sorted;
        for (size_t i = 0; i < order.size(); ++i) {
            moved[order[i]] = i;
            sorted.push_back(std::move(nodes_[order[i]]));
        }
        nodes_ = std::move(sorted);
        for (Edge &edge : edges_) {
            edge.from = moved[edge.from];
            edge.to = moved[edge.to];
        }
        index_.clear();
        for (size_t i = 0; i < nodes_.size(); ++i) {
            index_[nodes_[i].id] = i;
        }
        return true;
    }

    long indexOf(const Json &ref) const {
        auto found = index_.find(text(field(ref, "id")));
        return found == index_.end() ? -1 : static_cast<long>(found->second);
    }

    // A deadlock's tasks and mutexes, and an inversion's waiter, mutex and owner, with the
    // arrows between them.
    void markFindings() {
        std::vector<std::vector<long>> groups;
        for (const Json &cycle : list(graph_, "cycles")) {
            std::vector<long> members;
            for (const char *key : {"tasks", "mutexes"}) {
                for (const Json &ref : list(cycle, key)) {
                    members.push_back(indexOf(ref));
                }
            }
            groups.push_back(std::move(members));
        }
        for (const Json &inversion : list(graph_, "inversions")) {
            groups.push_back({indexOf(field(inversion, "task")), indexOf(field(inversion, "mutex")),
                              indexOf(field(inversion, "owner"))});
        }
        for (const std::vector<long> &group : groups) {
            auto in = [&](size_t n) {
                return std::find(group.begin(), group.end(), static_cast<long>(n)) != group.end();
            };
            for (long n : group) {
                if (n >= 0) {
                    nodes_[static_cast<size_t>(n)].hot = true;
                }
            }
            for (Edge &edge : edges_) {
                edge.hot = edge.hot || (in(edge.from) && in(edge.to));
            }
        }
    }

    void findComponents() {
        std::vector<size_t> parent(nodes_.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto root = [&](size_t n) {
            while (parent[n] != n) {
                n = parent[n] = parent[parent[n]];
            }
            return n;
        };
        for (const Edge &edge : edges_) {
            size_t a = root(edge.from), b = root(edge.to);
            parent[std::max(a, b)] = std::min(a, b);
        }
        std::map<size_t, size_t> numbered;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            auto [at, fresh] = numbered.emplace(root(n), numbered.size());
            nodes_[n].component = at->second;
        }
        components_ = numbered.size();
    }

    // Arrows that close a circle found by a depth-first walk (from the nodes nothing points
    // at first), then each node one layer below the lowest node with an arrow to it.
    void layer() {
        size_t count = nodes_.size();
        std::vector<std::vector<size_t>> out(count);
        std::vector<int> into(count, 0);
        for (size_t e = 0; e < edges_.size(); ++e) {
            out[edges_[e].from].push_back(e);
            ++into[edges_[e].to];
        }
        std::vector<int> state(count, 0); // 0 unseen, 1 on the walk, 2 done
        std::vector<size_t> finished;
        std::vector<size_t> starts;
        for (size_t n = 0; n < count; ++n) {
            if (into[n] == 0) {
                starts.push_back(n);
            }
        }
        for (size_t n = 0; n < count; ++n) {
            starts.push_back(n);
        }
        for (size_t start : starts) {
            if (state[start] != 0) {
                continue;
            }
            std::vector<std::pair<size_t, size_t>> walk = {{start, 0}};
            state[start] = 1;
            while (!walk.empty()) {
                auto &[n, next] = walk.back();
                if (next == out[n].size()) {
                    state[n] = 2;
                    finished.push_back(n);
                    walk.pop_back();
                    continue;
                }
                Edge &edge = edges_[out[n][next++]];
                if (state[edge.to] == 1) {
                    edge.back = true;
                } else if (state[edge.to] == 0) {
                    state[edge.to] = 1;
                    walk.emplace_back(edge.to, 0);
                }
            }
        }
        for (auto n = finished.rbegin(); n != finished.rend(); ++n) {
            for (size_t e : out[*n]) {
                if (!edges_[e].back) {
                    nodes_[edges_[e].to].layer =
                        std::max(nodes_[edges_[e].to].layer, nodes_[*n].layer + 1);
                }
            }
        }
    }

    // Each part's layers as rows of at most two boxes; the parts side by side while two slots
    // hold them, else one below the other.
    void place() {
        std::vector<int> slots(components_, 1), rows(components_, 0);
        for (size_t c = 0; c < components_; ++c) {
            std::map<int, std::vector<size_t>> layers;
            for (size_t n = 0; n < nodes_.size(); ++n) {
                if (nodes_[n].component == c) {
                    layers[nodes_[n].layer].push_back(n);
                }
            }
            int row = 0;
            for (const auto &[layer, members] : layers) {
                slots[c] = std::max(slots[c], std::min<int>(kSlotsPerRow, members.size()));
                for (size_t i = 0; i < members.size(); ++i) {
                    nodes_[members[i]].col = static_cast<int>(i) % kSlotsPerRow;
                    nodes_[members[i]].row = row + static_cast<int>(i) / kSlotsPerRow;
                }
                row += static_cast<int>((members.size() + kSlotsPerRow - 1) / kSlotsPerRow);
            }
            rows[c] = row;
        }
        std::vector<int> left(components_), top(components_);
        int used = 0, shelfTop = 0, shelfRows = 0;
        for (size_t c = 0; c < components_; ++c) {
            if (used + slots[c] > kSlotsPerRow) {
                shelfTop += shelfRows;
                used = 0;
                shelfRows = 0;
            }
            left[c] = used;
            top[c] = shelfTop;
            used += slots[c];
            shelfRows = std::max(shelfRows, rows[c]);
            slotsUsed_ = std::max(slotsUsed_, used);
        }
        rowsUsed_ = shelfTop + shelfRows;
        for (Node &node : nodes_) {
            node.row += top[node.component];
            node.x = kMargin + (left[node.component] + node.col) * kSlotWidth;
            node.y = kMargin + node.row * kRowHeight;
        }
    }

    std::vector<std::string> lines(const Node &node) const {
        std::string name = node.name.empty() ? node.id : node.name;
        if (node.task) {
            return {name, node.status,
                    node.priority.empty() ? std::string() : "priority " + node.priority};
        }
        return {name, node.type, node.name.empty() ? std::string() : node.id};
    }

    std::string nodeSvg(const Node &node) const {
        std::vector<std::string> texts = lines(node);
        std::string title = (node.task ? "task " : node.type + " ") + node.id +
                            (node.name.empty() ? "" : " (" + node.name + ")") +
                            (node.status.empty() ? "" : ", " + node.status) +
                            (node.priority.empty() ? "" : ", priority " + node.priority);
        std::string out = "<g class=\"wf-node " + std::string(node.task ? "task" : "object") +
                          (node.hot ? " hot" : "") + "\" data-id=\"" + htmlEscape(node.id) +
                          "\"><title>" + htmlEscape(title) + "</title><rect x=\"" + number(node.x) +
                          "\" y=\"" + number(node.y) + "\" width=\"" + number(kBoxWidth) +
                          "\" height=\"" + number(kBoxHeight) + "\" rx=\"" +
                          (node.task ? "3" : "12") + "\"/>";
        static const char *const kClasses[] = {"wf-name", "wf-sub", "wf-sub"};
        static const int kBaselines[] = {15, 29, 41};
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].empty()) {
                continue;
            }
            out += "<text class=\"" + std::string(kClasses[i]) + "\" x=\"" + number(node.x + 6) +
                   "\" y=\"" + number(node.y + kBaselines[i]) + "\">" +
                   htmlEscape(fitted(texts[i], kLineChars[i])) + "</text>";
        }
        return out + "</g>\n";
    }

    std::string edgeSvg(const Edge &edge) const {
        const Node &a = nodes_[edge.from];
        const Node &b = nodes_[edge.to];
        std::string label = edge.ownedBy ? "owned by" : "waits on";
        if (!edge.timeout.empty()) {
            label += ", " + edge.timeout + " ticks";
        }
        std::string cls = edge.hot ? " hot" : "";
        std::string path, labelSvg;
        bool straight = !edge.back && b.component == a.component && b.row == a.row + 1;
        if (straight) {
            int x1 = a.x + kBoxWidth / 2, y1 = a.y + kBoxHeight;
            int x2 = b.x + kBoxWidth / 2, y2 = b.y;
            path = "M" + number(x1) + "," + number(y1) + " L" + number(x2) + "," + number(y2);
            // Nearer the arrow's start than its end, so that the labels of arrows that meet at
            // one box stand apart.
            int lx = x1 + (x2 - x1) * kLabelAt / 100 + 5, ly = y1 + (y2 - y1) * kLabelAt / 100 + 4;
            labelSvg = "<text class=\"wf-label" + cls + "\" x=\"" + number(lx) + "\" y=\"" +
                       number(ly) + "\">" + htmlEscape(label) + "</text>";
        } else {
            // Around the right of the boxes between: from the right side of one to the right
            // side of the other, the label along the bend.
            int x1 = a.x + kBoxWidth, y1 = a.y + kBoxHeight / 2;
            int x2 = b.x + kBoxWidth, y2 = b.y + kBoxHeight / 2;
            int reach = std::max(x1, x2) + kCurveReach;
            path = "M" + number(x1) + "," + number(y1) + " C" + number(reach) + "," + number(y1) +
                   " " + number(reach) + "," + number(y2) + " " + number(x2) + "," + number(y2);
            int lx = std::max(x1, x2) + kCurveReach * 3 / 4 - 3, ly = (y1 + y2) / 2;
            labelSvg = "<text class=\"wf-label" + cls + "\" text-anchor=\"middle\" x=\"" +
                       number(lx) + "\" y=\"" + number(ly) + "\" transform=\"rotate(-90 " +
                       number(lx) + " " + number(ly) + ")\">" + htmlEscape(label) + "</text>";
        }
        return "<g class=\"wf-edge" + cls + "\" data-kind=\"" +
               (edge.ownedBy ? "owned_by" : "waits_on") + "\"><path d=\"" + path +
               "\" marker-end=\"url(#wf-arrow" + (edge.hot ? "-hot" : "") + ")\"/>" + labelSvg +
               "</g>\n";
    }

    std::string svg() const {
        int width = 2 * kMargin + slotsUsed_ * kSlotWidth - (kSlotWidth - kBoxWidth) + kCurveReach;
        int height = 2 * kMargin + rowsUsed_ * kRowHeight - (kRowHeight - kBoxHeight);
        size_t tasks = static_cast<size_t>(
            std::count_if(nodes_.begin(), nodes_.end(), [](const Node &n) { return n.task; }));
        std::string out = "<svg class=\"wait-graph\" "
                          "role=\"img\" viewBox=\"0 0 " +
                          number(width) + " " + number(height) + "\" width=\"" + number(width) +
                          "\" height=\"" + number(height) + "\" aria-label=\"" +
                          htmlEscape("Wait-for graph of " + std::to_string(tasks) + " tasks and " +
                                     std::to_string(nodes_.size() - tasks) + " objects") +
                          "\">\n<defs>";
        for (const char *suffix : {"", "-hot"}) {
            out += std::string("<marker id=\"wf-arrow") + suffix +
                   "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"9\" "
                   "markerHeight=\"9\" markerUnits=\"userSpaceOnUse\" orient=\"auto\"><path "
                   "class=\"wf-head" +
                   (*suffix ? " hot" : "") + "\" d=\"M0,0 L10,5 L0,10 z\"/></marker>";
        }
        out += "</defs>\n";
        for (const Edge &edge : edges_) {
            out += edgeSvg(edge);
        }
        for (const Node &node : nodes_) {
            out += nodeSvg(node);
        }
        return out + "</svg>";
    }

    const Json &graph_;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::map<std::string, size_t> index_;
    size_t components_ = 0;
    int slotsUsed_ = 1;
    int rowsUsed_ = 0;
};

} // namespace

std::string waitGraphSvg(const Json &graph) {
    return Drawing(graph).draw();
}

} // namespace rimuhost
