// The merge of the boards' two halves, as their threads fetch them.
#include "Beside.h"

namespace line {

bool mergeHalves(BoardStream (&halves)[2], const std::function<bool(const Board&)>& handOn) {
    bool wanted = true;
    for (;;) {
        Board* low = halves[0].current();
        Board* high = halves[1].current();
        if (!low && !high) break;
        BoardStream& next = !high || (low && low->boardId < high->boardId) ? halves[0] : halves[1];
        if (!handOn(next.batch[next.at])) {
            wanted = false;
            break;
        }
        ++next.at;
    }
    for (BoardStream& half : halves) half.queue.stop();
    return wanted;
}

}  // namespace line
