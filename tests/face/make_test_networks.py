#!/usr/bin/python3
"""Writes tiny ONNX networks shaped like SFace (input [1, 3, 112, 112], float output)
for the face-model tests and the benchmark. Usage: make_test_networks.py OUTPUT_DIR"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


def save(graph, path):
    model = helper.make_model(graph, producer_name="quillbox-tests", opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    tmp = path + ".part"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def image_input(name="data", shape=(1, 3, 112, 112)):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape))


def embedding_network(path, outputs, weights, bias, output_name="fc1", input_shape=(1, 3, 112, 112)):
    """conv 3→8 (stride 2) → relu → global average pool → fully connected → `outputs`."""
    rng = np.random.default_rng(7)
    conv_w = rng.standard_normal((8, 3, 3, 3)).astype(np.float32) / 255.0
    conv_b = rng.standard_normal(8).astype(np.float32) * 0.01
    nodes = [
        helper.make_node("Conv", ["data", "conv_w", "conv_b"], ["conv"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["conv"], ["relu"]),
        helper.make_node("GlobalAveragePool", ["relu"], ["pool"]),
        helper.make_node("Flatten", ["pool"], ["flat"], axis=1),
        helper.make_node("Gemm", ["flat", "fc_w", "fc_b"], [output_name], transB=1),
    ]
    inits = [numpy_helper.from_array(conv_w, "conv_w"), numpy_helper.from_array(conv_b, "conv_b"),
             numpy_helper.from_array(weights[:, :outputs].T.copy(), "fc_w"),
             numpy_helper.from_array(bias[:outputs].copy(), "fc_b")]
    out = helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [input_shape[0], outputs])
    save(helper.make_graph(nodes, "sface_like", [image_input(shape=input_shape)], [out], inits), path)


def probe_network(path):
    """Outputs the first 128 values of the green plane: shows the planar layout and that
    pixel values arrive unscaled."""
    nodes = [
        helper.make_node("Reshape", ["data", "shape"], ["flat"]),
        helper.make_node("Slice", ["flat", "starts", "ends", "axes"], ["probe"]),
    ]
    inits = [numpy_helper.from_array(np.array([1, 3 * 112 * 112], dtype=np.int64), "shape"),
             numpy_helper.from_array(np.array([112 * 112], dtype=np.int64), "starts"),
             numpy_helper.from_array(np.array([112 * 112 + 128], dtype=np.int64), "ends"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axes")]
    out = helper.make_tensor_value_info("probe", TensorProto.FLOAT, [1, 128])
    save(helper.make_graph(nodes, "probe", [image_input()], [out], inits), path)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(11)
    weights = rng.standard_normal((8, 512)).astype(np.float32)
    bias = rng.standard_normal(512).astype(np.float32) * 0.1
    embedding_network(os.path.join(out_dir, "sface_like.onnx"), 128, weights, bias)
    embedding_network(os.path.join(out_dir, "output127.onnx"), 127, weights, bias)
    # Its first 128 outputs are exactly those of sface_like.onnx.
    embedding_network(os.path.join(out_dir, "output512.onnx"), 512, weights, bias)
    zeros = np.zeros((8, 512), dtype=np.float32)
    embedding_network(os.path.join(out_dir, "zeros.onnx"), 128, zeros, np.zeros(512, dtype=np.float32))
    probe_network(os.path.join(out_dir, "probe.onnx"))
    # For face-model install: another image size, and an open batch dimension.
    embedding_network(os.path.join(out_dir, "input96.onnx"), 128, weights, bias, input_shape=(1, 3, 96, 96))
    embedding_network(os.path.join(out_dir, "batch_open.onnx"), 128, weights, bias, input_shape=("N", 3, 112, 112))
    return 0


if __name__ == "__main__":
    sys.exit(main())
